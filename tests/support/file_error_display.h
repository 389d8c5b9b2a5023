// What mapfix shows for a file error, and the checks that go with it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "mapfix_runner.h"

namespace mapfix_test {

inline std::string OpenMessage(const std::string& name) {
  return "Unable to open file \"" + name + "\"";
}
inline std::string CreateMessage(const std::string& name) {
  return "Unable to create file \"" + name + "\"";
}
inline const std::string kWriteMessage = "Stream write error";

// The run showed exactly "Exception at HHHHHHHH: CLASS:\nMESSAGE.\r\n" on
// standard output (eight upper-case hexadecimal digits), nothing on standard
// error, and ended with status 1.
::testing::AssertionResult ShowsFileError(const TRunResult& result, std::string_view class_name,
                                          const std::string& message);

// The run printed nothing and ended with status 0.
::testing::AssertionResult Succeeded(const TRunResult& result);

// The file holds exactly these bytes; a failure names the first byte that
// differs rather than printing contents too large to compare by eye.
::testing::AssertionResult HoldsBytes(const std::string& path, const std::string& expected);

// What tells a file left alone from one written anew: its inode (file
// index) and its modification and change times, as finely as the system
// keeps them.
struct TFileMark {
  std::uint64_t id = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
};
[[nodiscard]] TFileMark MarkOf(const std::string& path);
::testing::AssertionResult IsUntouched(const TFileMark& before, const TFileMark& after);

// lstat of the path; the test fails when there is none.
struct stat StatusOf(const std::string& path, bool follow = true);

// The map file rewrite as a straightforward model: lines split at CR LF,
// lone CR or lone LF, each written back with CR LF, ESC becoming a comma.
std::string Rewritten(std::string_view old_content);

// Map lines with ESC bytes, each ending in a lone LF, so that every line of
// the file changes; as many as fit in size bytes. For the tests that need a
// rewrite long enough to act on while it runs.
std::string LoneLfMapLines(std::size_t size);

}  // namespace mapfix_test
