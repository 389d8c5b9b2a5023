// Console control events during a rewrite on Windows leave the old or the
// new content and nothing beside it.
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

// Ctrl-Break in the middle of a rewrite leaves the old or the new content
// and nothing beside it.
TEST(ControlEvents, CtrlBreakDuringARewriteLeavesOldOrNewAndNoTemporary) {
  if (::GetConsoleWindow() == nullptr && ::AllocConsole() == 0) {
    GTEST_SKIP() << "no console to send a control event through";
  }
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  const std::string content = TileLines(std::size_t{32} << 20, "\n");
  WriteFileBytes(path, content);
  const std::string expected = Rewritten(content);
  for (const int delay : {0, 20, 80}) {
    WriteFileBytes(path, content);
    TMapfixProcess process({"-m", path});
    ::Sleep(static_cast<DWORD>(delay));
    if (!process.SendControlEvent(true)) {
      GTEST_SKIP() << "this system does not deliver console control events (error "
                   << ::GetLastError() << ")";
    }
    const TRunResult result = process.Wait();
    const std::string now = ReadFileBytes(path);
    EXPECT_TRUE(now == content || now == expected) << "delay " << delay << ": a mix";
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"}) << "delay " << delay;
    // Stopped before it finished, as Windows tells it: never status 0.
    if (now == content) {
      EXPECT_EQ(static_cast<unsigned>(result.exit_status), 0xC000013AU) << "delay " << delay;
    }
  }
}

}  // namespace
}  // namespace mapfix_test
