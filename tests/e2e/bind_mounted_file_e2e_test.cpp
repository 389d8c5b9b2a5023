// A rewrite in place killed at any moment: the file holds its old content,
// its new content, or a mix with its mark and a journal in the state folder;
// the next run, through any name of the file, finishes the rewrite from the
// journal, gives exactly the right content and leaves nothing behind. A
// file changed after the kill is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bind_mount.h"
#include "file_error_display.h"
#include "in_place_journal.h"
#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

TEST(BindMountedFile, IsRewrittenInPlace) {
  const TStateHome state;
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  const std::string source = scratch.File("source.map");
  WriteFileBytes(path, "under the mount\n");
  WriteFileBytes(source,
                 "A\x1b"
                 "B\nC");
  const TBindMount mount(source, path);
  if (!mount.Mounted()) GTEST_SKIP() << "cannot bind-mount a file here (needs root)";
  const ino_t inode = StatusOf(path).st_ino;
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadFileBytes(path), "A,B\r\nC\r\n");
  EXPECT_EQ(ReadFileBytes(source), "A,B\r\nC\r\n");
  EXPECT_EQ(StatusOf(path).st_ino, inode);
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"data.map", "source.map"}));
}

}  // namespace
}  // namespace mapfix_test
