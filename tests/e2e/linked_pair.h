// A file with a second name in another directory: with two names, a rewrite
// stays on the file's own inode, so it goes in place, through a journal.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mapfix_runner.h"

namespace mapfix_test {

// Makes the folders of both names, the file at path with the content, and
// alias its second name.
inline ::testing::AssertionResult MakeLinked(const std::string& path, const std::string& alias,
                                             const std::string& content) {
  for (const std::string& name : {path, alias}) {
    const std::string folder = std::filesystem::path(name).parent_path().string();
    if (::mkdir(folder.c_str(), 0755) != 0) {
      return ::testing::AssertionFailure() << "cannot make " << folder;
    }
  }
  WriteFileBytes(path, content);
  if (::link(path.c_str(), alias.c_str()) != 0) {
    return ::testing::AssertionFailure() << "cannot link " << alias << " to " << path;
  }
  return ::testing::AssertionSuccess();
}

// a/big.map with the content, and its second name b/alias.map.
struct TLinkedPair {
  TLinkedPair(const TScratchDir& scratch, const std::string& content)
      : path(scratch.File("a/big.map")), alias(scratch.File("b/alias.map")) {
    EXPECT_TRUE(MakeLinked(path, alias, content));
  }
  std::string path;
  std::string alias;
};

}  // namespace mapfix_test
