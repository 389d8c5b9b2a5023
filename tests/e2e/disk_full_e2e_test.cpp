// A disk too full for the new content: the write error, the old content
// byte for byte and nothing beside it. On a real tmpfs mounted for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "state_home.h"
#include "tmpfs_mount.h"

namespace mapfix_test {
namespace {

constexpr std::size_t kDiskSize = 1 << 20;

// 200 KiB of lines ending in a lone LF: the rewrite makes them 300 KiB.
std::string OldContent() {
  std::string content;
  while (content.size() < 200 * 1024)
    content +=
        "ab\x1b"
        "\n";
  return content;
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(mount_point_.c_str(), 0755), 0);
    disk_.emplace(mount_point_, kDiskSize);
    if (!disk_->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    WriteFileBytes(path_, old_);
  }
  void TearDown() override { disk_.reset(); }

  // The entries of the mounted file system.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mount_point_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TScratchDir scratch_;
  std::string mount_point_ = scratch_.File("disk");
  std::optional<TTmpfsMount> disk_;
  std::string path_ = mount_point_ + "/data.map";
  std::string old_ = OldContent();
  std::string new_ = Rewritten(old_);
};

TEST_F(FullDisk, NoRoomForTheNewFileKeepsTheOldOne) {
  ASSERT_TRUE(disk_->FillLeaving(mount_point_ + "/filler", 100 * 1024));
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path_}), "EWriteError", kWriteMessage));
  EXPECT_TRUE(HoldsBytes(path_, old_));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"data.map", "filler"}));
}

// Two names for the file send the rewrite down the in-place road, which
// needs room for a journal of the new content and for the growth.
TEST_F(FullDisk, NoRoomToGrowInPlaceKeepsTheOldContent) {
  ASSERT_EQ(::link(path_.c_str(), (mount_point_ + "/other").c_str()), 0);
  ASSERT_TRUE(disk_->FillLeaving(mount_point_ + "/filler", 40 * 1024));
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path_}), "EWriteError", kWriteMessage));
  EXPECT_TRUE(HoldsBytes(path_, old_));
  EXPECT_EQ(StatusOf(path_).st_size, static_cast<off_t>(old_.size()));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"data.map", "filler", "other"}));
}

// In place the new content goes to a journal first (300 KiB), here on the
// same full disk, so the growth alone is not enough: nothing is touched,
// and no journal is left.
TEST_F(FullDisk, NoRoomForTheJournalKeepsTheOldContent) {
  const TScopedVariable state("XDG_STATE_HOME", (mount_point_ + "/state").c_str());
  ASSERT_EQ(::link(path_.c_str(), (mount_point_ + "/other").c_str()), 0);
  ASSERT_TRUE(disk_->FillLeaving(mount_point_ + "/filler", 160 * 1024));
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path_}), "EWriteError", kWriteMessage));
  EXPECT_TRUE(HoldsBytes(path_, old_));
  EXPECT_EQ(JournalMark(path_), "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"data.map", "filler", "other", "state"}));
  EXPECT_TRUE(std::filesystem::is_empty(mount_point_ + "/state/mapfix"));
}

TEST_F(FullDisk, RoomForTheJournalAndTheGrowthIsEnoughInPlace) {
  const TScopedVariable state("XDG_STATE_HOME", (mount_point_ + "/state").c_str());
  ASSERT_EQ(::link(path_.c_str(), (mount_point_ + "/other").c_str()), 0);
  ASSERT_TRUE(disk_->FillLeaving(mount_point_ + "/filler", 440 * 1024));
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path_})));
  EXPECT_TRUE(HoldsBytes(path_, new_));
  EXPECT_TRUE(HoldsBytes(mount_point_ + "/other", new_));
  EXPECT_EQ(JournalMark(path_), "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"data.map", "filler", "other", "state"}));
  EXPECT_TRUE(std::filesystem::is_empty(mount_point_ + "/state/mapfix"));
}

// A file large enough that its pieces are written while the next ones are
// made: the disk fills up part way through the new file, after many pieces
// went in, and the failure still reaches the user with the old content.
TEST(FullDiskPartWay, LargeFileKeepsTheOldOne) {
  TScratchDir scratch;
  const std::string mount_point = scratch.File("disk");
  ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
  const std::string old_content = LoneLfMapLines(std::size_t{12} << 20);
  const std::size_t new_size = Rewritten(old_content).size();
  TTmpfsMount disk(mount_point, old_content.size() + new_size / 2);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const std::string path = mount_point + "/data.map";
  WriteFileBytes(path, old_content);
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path}), "EWriteError", kWriteMessage));
  EXPECT_TRUE(HoldsBytes(path, old_content));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(mount_point)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"data.map"});
}

}  // namespace
}  // namespace mapfix_test
