// Each kind of content through the real binary: the bytes a file holds
// after one rewrite, and a second run that leaves them alone.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "support/case_name.h"

namespace mapfix_test {
namespace {

struct TContentCase {
  std::string before;
  std::string after;
};

void PrintTo(const TContentCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.before) << " -> " << ::testing::PrintToString(c.after);
}

class MapContent : public ::testing::TestWithParam<TContentCase> {};

TEST_P(MapContent, IsRewrittenExactlyAndASecondRunChangesNothing) {
  const TContentCase& c = GetParam();
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, c.before);

  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadFileBytes(path), c.after);
  const TFileMark first = MarkOf(path);
  EXPECT_TRUE(Succeeded(RunMapfix({"--map=" + path})));
  EXPECT_EQ(ReadFileBytes(path), c.after);
  // In form after the first run, so the second leaves the file alone.
  EXPECT_TRUE(IsUntouched(first, MarkOf(path)));
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, MapContent,
    ::testing::Values(TContentCase{"", ""},
                      TContentCase{"A\x1b"
                                   "B",
                                   "A,B\r\n"},
                      TContentCase{"a\x1b\x1b\x1b"
                                   "b\r\nc\x1b",
                                   "a,,,b\r\nc,\r\n"},
                      TContentCase{"A\n\rB", "A\r\n\r\nB\r\n"},
                      TContentCase{"A\r\r\nB", "A\r\n\r\nB\r\n"},
                      TContentCase{std::string("A\0\x1b\r\n", 5), std::string("A\0,\r\n", 5)},
                      TContentCase{"\xEF\xBB\xBF\x1b\r\n", "\xEF\xBB\xBF,\r\n"},
                      TContentCase{"\n\n", "\r\n\r\n"}),
    [](const auto& test) { return mapfix_test::CaseName(test.param.before); });

}  // namespace
}  // namespace mapfix_test
