// Windows devices and pipes are refused before a byte is read.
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

// A device or a pipe opens like a file; it is refused before a byte is read.
TEST(Devices, AreRefusedBeforeAnythingIsRead) {
  TScratchDir scratch;
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\mapfix-test-" + std::to_wstring(::GetCurrentProcessId());
  const HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                         4096, 4096, 0, nullptr);
  std::vector<std::string> names = {"CON",     "NUL",          "COM1",
                                    "nul.map", scratch.Path(), scratch.Path() + "\\"};
  if (pipe != INVALID_HANDLE_VALUE) names.push_back(Utf8(pipe_name));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TMapfixProcess process({"-m", name});
    const bool ended = process.EndsWithin(10000);
    EXPECT_TRUE(ended) << "still running after 10 s";
    if (!ended) continue;
    EXPECT_TRUE(ShowsFileError(process.Wait(), "EFOpenError", OpenMessage(name)));
  }
  if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
  EXPECT_TRUE(scratch.Entries().empty());
}

}  // namespace
}  // namespace mapfix_test
