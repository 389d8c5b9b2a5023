// A file system that sets no larger size, by fallocate or ftruncate, and
// takes a write only where it begins within the file (vfat through FUSE):
// the rewrite in place and the run that finishes one grow the file by
// writing, and end in the new content, whatever part of the growth a kill
// had left.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "journal_recovery.h"
#include "maprewrite/line_list/string_list.h"

namespace mapfix_test {
namespace {

class TGrowsOnlyByWriting : public fw::TSystemCalls {
 public:
  explicit TGrowsOnlyByWriting(const std::string& path) : file_(StatusOf(path)) {}

  int Fallocate(int fd, int mode, off_t offset, off_t length) override {
    if (IsTheFile(fd)) return Refuse(EOPNOTSUPP);
    return TSystemCalls::Fallocate(fd, mode, offset, length);
  }
  int Ftruncate(int fd, off_t length) override {
    if (IsTheFile(fd) && length > SizeOf(fd)) return Refuse(EPERM);
    return TSystemCalls::Ftruncate(fd, length);
  }
  ssize_t Pwrite(int fd, const void* buffer, std::size_t count, off_t offset) override {
    if (IsTheFile(fd) && count > 0 && offset >= SizeOf(fd) && SizeOf(fd) > 0) {
      return Refuse(EPERM);
    }
    return TSystemCalls::Pwrite(fd, buffer, count, offset);
  }

 private:
  static int Refuse(int error) {
    errno = error;
    return -1;
  }
  bool IsTheFile(int fd) const {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_dev == file_.st_dev && now.st_ino == file_.st_ino;
  }
  static off_t SizeOf(int fd) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 ? now.st_size : 0;
  }

  struct stat file_;
};

// Every lone LF made CR LF: what a load and a save of Old() give.
std::string LineBreaksOf(const std::string& text) {
  std::string result;
  for (const char c : text) result += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return result;
}

using GrowByWriting = Recovery;

TEST_F(GrowByWriting, TheRewriteInPlaceGrowsTheFile) {
  TGrowsOnlyByWriting calls(path_);
  const fw::TFileSystem files(calls, "mapfix");
  fw::TStringList lines;
  lines.LoadFile(files, path_);
  lines.SaveFile(files, path_);
  EXPECT_TRUE(HoldsBytes(path_, LineBreaksOf(Old())));
  EXPECT_TRUE(NoJournal());
}

TEST_F(GrowByWriting, FinishingARewriteGrowsTheFileFromWhereTheKillLeftIt) {
  const std::size_t growth = New().size() - Old().size();
  for (const std::size_t grown : {std::size_t{0}, std::size_t{1}, growth / 2, growth - 1}) {
    SCOPED_TRACE("grown by " + std::to_string(grown));
    RemoveEmptiedJournals();
    Overwrite(path_, Old());
    LeaveJournal();
    Overwrite(path_, Old() + std::string(grown, '\0'));
    TGrowsOnlyByWriting calls(path_);
    EXPECT_EQ(FinishWith(fw::TFileSystem(calls, "mapfix"), path_), "");
    EXPECT_TRUE(HoldsBytes(path_, New()));
    EXPECT_TRUE(NoJournal());
  }
}

}  // namespace
}  // namespace mapfix_test
