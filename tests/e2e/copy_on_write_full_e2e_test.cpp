// A rewrite in place on a nearly full btrfs, where an overwrite needs fresh
// room as much as an extension: a hard-linked file with no room at all, and
// with room only for what the file grows by. mapfix refuses before it
// writes anything, with the write error, the old content, and no mark and
// no journal left; once room is freed, the next run rewrites the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "btrfs_image.h"
#include "file_error_display.h"
#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

// A megabyte of short lines, which the rewrite makes a third longer.
const std::string& OldContent() {
  static const std::string content = [] {
    std::string text;
    while (text.size() < (std::size_t{1} << 20)) text += "a\x1b\n";
    return text;
  }();
  return content;
}
const std::string& NewContent() {
  static const std::string content = Rewritten(OldContent());
  return content;
}

struct TRoomCase {
  const char* name;
  std::size_t free_pieces;  // of 64 KiB, left free once the disk is full
};

void PrintTo(const TRoomCase& c, std::ostream* out) { *out << c.name; }

class FullCopyOnWriteDisk : public ::testing::TestWithParam<TRoomCase> {
 protected:
  // Mounted once for the test binary.
  static void SetUpTestSuite() { image_ = std::make_unique<TBtrfsImage>(); }
  static void TearDownTestSuite() { image_.reset(); }

  void SetUp() override {
    if (!image_->Mounted()) GTEST_SKIP() << image_->Reason();
    ASSERT_EQ(::mkdir(Path("a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("b").c_str(), 0755), 0);
    WriteFileBytes(path_, OldContent());
    ASSERT_EQ(::link(path_.c_str(), alias_.c_str()), 0);
    ASSERT_TRUE(image_->FillLeaving(GetParam().free_pieces));
  }
  void TearDown() override {
    if (image_ && image_->Mounted()) image_->Clear();
  }

  static std::string Path(const std::string& name) { return image_->Root() + "/" + name; }

  // The journal lies on another disk, which has room.
  TStateHome state_;
  std::string path_ = Path("a/data.map");
  std::string alias_ = Path("b/alias.map");
  static std::unique_ptr<TBtrfsImage> image_;
};

std::unique_ptr<TBtrfsImage> FullCopyOnWriteDisk::image_;

TEST_P(FullCopyOnWriteDisk, RefusesBeforeWritingThenRewritesOnceThereIsRoom) {
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path_}), "EWriteError", kWriteMessage));
  EXPECT_TRUE(HoldsBytes(path_, OldContent()));
  EXPECT_EQ(JournalMark(path_), "");
  for (const std::string& name : state_.FolderEntries()) {
    EXPECT_TRUE(ReadFileBytes(state_.Folder() + "/" + name).empty()) << "a journal left: " << name;
  }

  image_->Empty();
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", alias_})));
  EXPECT_TRUE(HoldsBytes(path_, NewContent()));
  EXPECT_EQ(JournalMark(path_), "");
}

INSTANTIATE_TEST_SUITE_P(Rooms, FullCopyOnWriteDisk,
                         ::testing::Values(TRoomCase{"NoRoom", 0},
                                           // The growth is a third of a megabyte.
                                           TRoomCase{"RoomForTheGrowthOnly", 8}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mapfix_test
