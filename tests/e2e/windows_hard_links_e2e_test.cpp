// A file with a second name on Windows is rewritten in place, and a killed
// rewrite of it is finished through any name.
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
#include "windows_e2e.h"
#include "windows_text.h"

namespace mapfix_test {
namespace {

// Both names of a file keep sharing one content.
TEST(HardLinks, AreRewrittenInPlace) {
  TScratchDir scratch;
  const std::string first = scratch.File("a.map");
  const std::string second = scratch.File("b.map");
  WriteFileBytes(first, kContent);
  ASSERT_NE(::CreateHardLinkW(Wide(second).c_str(), Wide(first).c_str(), nullptr), 0);
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", first})));
  EXPECT_TRUE(HoldsBytes(first, kRewritten));
  EXPECT_TRUE(HoldsBytes(second, kRewritten));
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a.map", "b.map"}));
}

// Killed at random moments of an in-place rewrite (a file with a second
// name), as taskkill /F or a crash would: the next run, through the other
// name, finishes the rewrite from the journal, and nothing is left.
TEST(HardLinks, AKilledRewriteIsFinishedByTheNextRunThroughAnyName) {
  TScratchDir scratch;
  const std::string first = scratch.File("a.map");
  const std::string second = scratch.File("b.map");
  const std::string content = TileLines(std::size_t{24} << 20, "\x1bsurvey point\n");
  const std::string expected = Rewritten(content);
  WriteFileBytes(first, content);
  ASSERT_NE(::CreateHardLinkW(Wide(second).c_str(), Wide(first).c_str(), nullptr), 0);
  const unsigned run_time = TimedRewrite(first);
  unsigned seed = 2718;
  int mixes = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WriteFileBytes(first, content);
    seed = seed * 1103515245U + 12345U;
    KillRewriteAfter(first, run_time / 10 + (seed >> 8) % (run_time + 1));
    const std::string left = ReadFileBytes(first);
    if (left != content && left != expected) ++mixes;
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", second})));
    EXPECT_TRUE(HoldsBytes(first, expected));
    EXPECT_TRUE(HoldsBytes(second, expected));
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a.map", "b.map"}));
  }
  RecordProperty("kills that left a mix", mixes);
}

}  // namespace
}  // namespace mapfix_test
