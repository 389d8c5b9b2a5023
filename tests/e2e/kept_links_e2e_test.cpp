// A rewritten file's hard links share the new content; a symbolic link
// stays a link and its target is rewritten.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "small_map.h"

namespace mapfix_test {
namespace {

// Both names end up alone in a folder of their own, so a leftover beside the link and one beside
// the target can be told apart.
TEST(KeptLinks, SymbolicLinkStaysALinkAndItsTargetIsRewritten) {
  TScratchDir scratch;
  ASSERT_EQ(::mkdir(scratch.File("links").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(scratch.File("data").c_str(), 0755), 0);
  const std::string target = scratch.File("data/real.map");
  const std::string link = scratch.File("links/data.map");
  WriteFileBytes(target, kOld);
  // The link's text is resolved from links/, the folder that holds it, so it reaches data/real.map
  // whatever the working directory of the run.
  ASSERT_EQ(::symlink("../data/real.map", link.c_str()), 0);

  EXPECT_TRUE(Succeeded(RunMapfix({"-m", link})));
  // S_ISLNK can hold only for the link's own status; a status taken through the link would be that
  // of a regular file.
  EXPECT_TRUE(S_ISLNK(StatusOf(link, false).st_mode));
  char pointed[256] = {};
  // readlink writes no terminator: the zeroed array and the byte held back make the result a C
  // string.
  ASSERT_GT(::readlink(link.c_str(), pointed, sizeof pointed - 1), 0);
  EXPECT_STREQ(pointed, "../data/real.map");
  EXPECT_EQ(ReadFileBytes(target), kNew);
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"data", "links"}));
  for (const char* dir : {"data", "links"}) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.File(dir))) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names.size(), 1u) << dir;
  }
}

TEST(KeptLinks, HardLinksShareTheNewContentAndTheInode) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  const std::string other = scratch.File("other.map");
  WriteFileBytes(path, kOld);
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  const struct stat before = StatusOf(path);

  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadFileBytes(path), kNew);
  EXPECT_EQ(ReadFileBytes(other), kNew);
  const struct stat after = StatusOf(path);
  // A new file renamed over data.map would leave other.map on the old inode with the old bytes, so
  // the unchanged inode number shows a rewrite in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"data.map", "other.map"}));
}

}  // namespace
}  // namespace mapfix_test
