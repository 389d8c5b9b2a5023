// What the tests of a rewrite cut short by a signal share: the content before
// and after, and what may lie beside the file.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"

namespace mapfix_test {

inline const std::string& OldContent() {
  static const std::string content = LoneLfMapLines(std::size_t{48} << 20);
  return content;
}
inline const std::string& NewContent() {
  static const std::string content = Rewritten(OldContent());
  return content;
}

inline ::testing::AssertionResult IsOldOrNew(const std::string& path) {
  const std::string content = ReadFileBytes(path);
  if (content == OldContent()) return ::testing::AssertionSuccess() << "old";
  if (content == NewContent()) return ::testing::AssertionSuccess() << "new";
  return ::testing::AssertionFailure() << "a mix: " << content.size() << " bytes, old "
                                       << OldContent().size() << ", new " << NewContent().size();
}

}  // namespace mapfix_test
