// A file that may not be written fails with the create error and stays as
// it was, even where its directory may be written (a rename would succeed
// there). Run as the ordinary user "nobody", since root passes permission
// checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "file_permission.h"
#include "mapfix_runner.h"
#include "state_home.h"
#include "tmpfs_mount.h"

namespace mapfix_test {
namespace {

TRunOptions AsNobody() {
  TRunOptions options;
  options.user = kNobody;
  options.group = kNogroup;
  return options;
}

class AsOrdinaryUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run mapfix as another user";
    WriteFileBytes(path_, kOld);
  }

  // The scratch directory belongs to nobody, who may therefore create and
  // rename files in it.
  void GiveDirectoryToNobody() {
    ASSERT_EQ(::chown(scratch_.Path().c_str(), kNobody, kNogroup), 0);
  }

  void ExpectRefusedAndUnchanged() {
    EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path_}, AsNobody()), "EFCreateError",
                               CreateMessage(path_)));
    EXPECT_EQ(ReadFileBytes(path_), kOld);
    EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"data.map"});
  }

  TScratchDir scratch_;
  std::string path_ = scratch_.File("data.map");
};

TEST_F(AsOrdinaryUser, ReadOnlyFileOfTheUserInItsOwnDirectory) {
  GiveDirectoryToNobody();
  ASSERT_EQ(::chown(path_.c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  ExpectRefusedAndUnchanged();
}

// Already in form, so nothing would be written: still refused, since the
// claim on the file comes first.
TEST_F(AsOrdinaryUser, ReadOnlyFileAlreadyInFormIsStillRefused) {
  const std::string in_form = "A,B\r\nC\r\n";
  WriteFileBytes(path_, in_form);
  GiveDirectoryToNobody();
  ASSERT_EQ(::chown(path_.c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  EXPECT_TRUE(
      ShowsFileError(RunMapfix({"-m", path_}, AsNobody()), "EFCreateError", CreateMessage(path_)));
  EXPECT_EQ(ReadFileBytes(path_), in_form);
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"data.map"});
}

TEST_F(AsOrdinaryUser, FileTheUserMayReadButNotWriteInAWritableDirectory) {
  GiveDirectoryToNobody();
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);  // root's
  ExpectRefusedAndUnchanged();
}

TEST_F(AsOrdinaryUser, FileTheUserMayNotReadFailsToOpen) {
  GiveDirectoryToNobody();
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);  // root's
  EXPECT_TRUE(
      ShowsFileError(RunMapfix({"-m", path_}, AsNobody()), "EFOpenError", OpenMessage(path_)));
  EXPECT_EQ(ReadFileBytes(path_), kOld);
}

// No new file can be made beside it, so the file is rewritten through its
// own inode, and keeps it.
TEST_F(AsOrdinaryUser, WritableFileInADirectoryTheUserMayNotWrite) {
  // Its journal goes to the user's own state folder.
  const TStateHome state(kNobody);
  ASSERT_EQ(::chown(path_.c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  const ino_t inode = StatusOf(path_).st_ino;
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path_}, AsNobody())));
  EXPECT_EQ(ReadFileBytes(path_), "A,B\r\nC\r\n");
  EXPECT_EQ(StatusOf(path_).st_ino, inode);
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"data.map"});
  EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{});
}

// The user owns the file but is not in its group: a new file could not be
// given that group, so the rewrite stays in place.
TEST_F(AsOrdinaryUser, FileOfAGroupTheUserIsNotIn) {
  GiveDirectoryToNobody();
  ASSERT_EQ(::chown(path_.c_str(), kNobody, 0), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  const ino_t inode = StatusOf(path_).st_ino;
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path_}, AsNobody())));
  EXPECT_EQ(ReadFileBytes(path_), "A,B\r\nC\r\n");
  const struct stat after = StatusOf(path_);
  EXPECT_EQ(after.st_ino, inode);
  EXPECT_EQ(after.st_gid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"data.map"});
}

}  // namespace
}  // namespace mapfix_test
