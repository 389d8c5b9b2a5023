// A rewrite in place on a nearly full btrfs, where an overwrite needs fresh
// room as much as an extension: a hard-linked file with no room at all, and
// with room only for what the file grows by. mapfix refuses before it
// writes anything, with the write error, the old content, and no mark and
// no journal left; once room is freed, the next run rewrites the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "file_error_display.h"
#include "file_system_image.h"
#include "linked_pair.h"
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

constexpr std::size_t kPiece = std::size_t{64} << 10;

class FullCopyOnWriteDisk : public ::testing::TestWithParam<TRoomCase> {
 protected:
  void SetUp() override {
    if (!image_.Mounted()) GTEST_SKIP() << image_.Why();
    ASSERT_TRUE(MakeLinked(path_, alias_, OldContent()));
    ASSERT_TRUE(image_.FillLeaving("filling", GetParam().free_pieces * kPiece));
    std::error_code error;
    ASSERT_GT(std::filesystem::file_size(image_.File("filling"), error), 0U) << "nothing filled";
    Flush();
  }
  void TearDown() override { image_.Clear(); }

  // Frees the room the filling took.
  void Empty() const {
    ::unlink(image_.File("filling").c_str());
    Flush();
  }
  // btrfs counts what it frees only once flushed.
  void Flush() const {
    const int fd = ::open(image_.MountPoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
  }

  // Mounted once for the test binary, emptied for each test.
  const TFileSystemImage& image_ = TFileSystemImage::Shared(TImageKind::kBtrfs);
  // The journal lies on another disk, which has room.
  TStateHome state_;
  std::string path_ = image_.File("a/data.map");
  std::string alias_ = image_.File("b/alias.map");
};

TEST_P(FullCopyOnWriteDisk, RefusesBeforeWritingThenRewritesOnceThereIsRoom) {
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path_}), "EWriteError", kWriteMessage));
  EXPECT_TRUE(HoldsBytes(path_, OldContent()));
  EXPECT_EQ(JournalMark(path_), "");
  for (const std::string& name : state_.FolderEntries()) {
    EXPECT_TRUE(ReadFileBytes(state_.Folder() + "/" + name).empty()) << "a journal left: " << name;
  }

  Empty();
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
