// Share modes held by another process: a conflicting handle fails the run
// at once and leaves the file alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "support/case_name.h"
#include "windows_e2e.h"
#include "windows_share_holder.h"
#include "windows_text.h"

namespace mapfix_test {
namespace {

struct TShareCase {
  std::string access;  // r, w or rw
  std::string share;   // r, w, d, or - for none
  std::string error_class;
};

void PrintTo(const TShareCase& c, std::ostream* out) {
  *out << "held for " << c.access << ", sharing " << c.share;
}

class Sharing : public ::testing::TestWithParam<TShareCase> {};

// The load lets others read but not write; the save shares nothing. A
// conflicting handle fails the run at once and leaves the file alone.
TEST_P(Sharing, AConflictingHandleFailsAtOnceAndChangesNothing) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kContent);
  {
    const TShareHolder holder(path, GetParam().access, GetParam().share);
    ASSERT_EQ(holder.Report(), "ready");
    TMapfixProcess run({"-m", path});
    ASSERT_TRUE(run.EndsWithin(20000)) << "mapfix waited for the other handle";
    const std::string message =
        GetParam().error_class == "EFOpenError" ? OpenMessage(path) : CreateMessage(path);
    EXPECT_TRUE(ShowsFileError(run.Wait(), GetParam().error_class, message));
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
  }
  EXPECT_TRUE(HoldsBytes(path, kContent));
  // Only the other handle stood in the way.
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_TRUE(HoldsBytes(path, kRewritten));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Sharing,
    ::testing::Values(TShareCase{"r", "rwd", "EFCreateError"},  // a reader: the save conflicts
                      TShareCase{"r", "r", "EFCreateError"},
                      TShareCase{"w", "rwd", "EFOpenError"},  // a writer: the load conflicts
                      TShareCase{"rw", "rw", "EFOpenError"},
                      TShareCase{"r", "wd", "EFOpenError"},  // shares no reading
                      TShareCase{"r", "-", "EFOpenError"}),
    [](const auto& test) {
      return "HeldFor_" + test.param.access + "_Sharing_" +
             (test.param.share == "-" ? std::string("None") : test.param.share);
    });

class AttributesOnly : public ::testing::TestWithParam<std::string> {};

// A program that holds the file for its attributes only (a file manager, an
// indexer) stands in the way of no write, only of a new file taking its
// name: the file is rewritten through itself, whatever that program shares,
// with nothing left beside it.
TEST_P(AttributesOnly, TheFileIsRewrittenThroughItself) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kContent);
  const TShareHolder holder(path, "a", GetParam());
  ASSERT_EQ(holder.Report(), "ready");
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_TRUE(HoldsBytes(path, kRewritten));
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

INSTANTIATE_TEST_SUITE_P(Modes, AttributesOnly, ::testing::Values("rwd", "r", "d", "-"),
                         [](const ::testing::TestParamInfo<std::string>& held) {
                           return held.param == "-" ? std::string("none") : held.param;
                         });

}  // namespace
}  // namespace mapfix_test
