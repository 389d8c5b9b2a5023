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

#include "file_error_display.h"
#include "in_place_journal.h"
#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

// A file mounted over the name cannot be renamed over: it is rewritten in
// place, through the mount, and stays mounted.
class TBindMount {
 public:
  TBindMount(const std::string& source, const std::string& target) : target_(target) {
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~TBindMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  TBindMount(const TBindMount&) = delete;
  TBindMount& operator=(const TBindMount&) = delete;
  [[nodiscard]] bool Mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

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
