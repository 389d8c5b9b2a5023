// What the Windows end-to-end tests share: the map they rewrite, names with
// backslashes, and rewrites killed or timed.
#pragma once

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
#include "windows_text.h"

namespace mapfix_test {

const std::string kContent =
    "A\x1b"
    "B\nC";
const std::string kRewritten = "A,B\r\nC\r\n";

// Map lines with ESC bytes and lone LFs, every line of which changes, as
// many as fit in size bytes; each line carries its number after the prefix.
inline std::string TileLines(std::size_t size, const std::string& suffix) {
  std::string content;
  for (int i = 0; content.size() < size; ++i) content += "tile\x1b" + std::to_string(i) + suffix;
  return content;
}

// How long a whole rewrite of the file takes, in milliseconds.
inline unsigned TimedRewrite(const std::string& path) {
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  return static_cast<unsigned>(::GetTickCount64() - start);
}

// Starts a rewrite of the file and ends it after the delay, as taskkill /F
// or Task Manager would.
inline void KillRewriteAfter(const std::string& path, unsigned milliseconds) {
  TMapfixProcess process({"-m", path});
  ::Sleep(milliseconds);
  process.Terminate();
  (void)process.Wait();
}

}  // namespace mapfix_test
