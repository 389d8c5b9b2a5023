// A rewrite through a new file on Windows, killed at any moment, never leaves
// the name empty.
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

// Killed at random moments of a rewrite through a new file, most of them
// near its end, where the new file takes the old one's place: the name
// holds the old or the new content at every moment, and after the next run
// the new content and nothing beside it.
TEST(Replacement, AKillNeverLeavesTheNameEmpty) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  const std::string content = TileLines(std::size_t{16} << 20, "\n");
  const std::string expected = Rewritten(content);
  WriteFileBytes(path, content);
  const unsigned run_time = TimedRewrite(path);
  unsigned seed = 31337;
  for (int attempt = 0; attempt < 8; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WriteFileBytes(path, content);
    seed = seed * 1103515245U + 12345U;
    // The last fifth of the run, where the rename lies, most of the time.
    const unsigned from = attempt % 4 == 0 ? 0 : run_time * 4 / 5;
    KillRewriteAfter(path, from + (seed >> 8) % (run_time - from + 1));
    const std::string left = ReadFileBytes(path);
    EXPECT_TRUE(left == content || left == expected) << "a name without the old or new content";
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
    EXPECT_TRUE(HoldsBytes(path, expected));
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
  }
}

}  // namespace
}  // namespace mapfix_test
