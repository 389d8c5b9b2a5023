// What happens to the file between its load and its save is never undone,
// also when it is read or locked meanwhile. A file already in form is not
// written at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "failing_system_calls.h"
#include "file_claim.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"
#include "maprewrite/line_list/string_list.h"

namespace mapfix_test {
namespace {

using fw::TSystemCall;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The list stands for the lines it was loaded with, also once it has been
// saved over their file, which then holds them: on either road, and for a
// file left as it was. A second save elsewhere writes the same bytes.
TEST_F(Claim, TheListKeepsItsLinesOnceSavedOverTheirFile) {
  for (const char* road : {"new file", "in place", "in form"}) {
    SCOPED_TRACE(road);
    const std::string road_name = road;
    WriteFileBytes(path_, road_name == "in form" ? kNew : kOld);
    const std::string link = scratch_.File("link");
    if (road_name == "in place") {
      ASSERT_EQ(::link(path_.c_str(), link.c_str()), 0);
    }
    fw::TStringList lines;
    lines.LoadFile(files_, path_);
    lines.SaveFile(files_, path_);
    EXPECT_EQ(ReadFileBytes(path_), kNew);
    EXPECT_EQ(lines.GetText(), kNew);
    EXPECT_EQ(lines.Count(), 4u);
    const std::string copy = scratch_.File("copy");
    lines.SaveFile(files_, copy);
    EXPECT_EQ(ReadFileBytes(copy), kNew);
    ::unlink(copy.c_str());
    ::unlink(link.c_str());
  }
}

// Calls that append to the file while its first part is being read.
class TAppendingWhileRead : public fw::TSystemCalls {
 public:
  explicit TAppendingWhileRead(std::string path) : path_(std::move(path)) {}
  ssize_t Pread(int fd, void* buffer, std::size_t count, off_t offset) override {
    if (!appended_) {
      appended_ = true;
      Append(path_, "more\n");
    }
    return TSystemCalls::Pread(fd, buffer, count, offset);
  }

 private:
  std::string path_;
  bool appended_ = false;
};

TEST_F(Claim, AChangeWhileTheFileIsReadIsNeverUndone) {
  // The load reads nothing yet: the first read is the save's.
  TAppendingWhileRead calls(path_);
  const fw::TFileSystem files(calls, "");
  fw::TStringList lines;
  lines.LoadFile(files, path_);
  EXPECT_EQ(SaveOutcome(files, lines, path_), "EFCreateError");
  EXPECT_EQ(ReadFileBytes(path_), kOld + "more\n");
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"map"});
}

// The shared lock of the load lasts until the save has made it exclusive,
// so a writer that asks for the lock finds no moment to slip in.
TEST_F(Claim, ALockingWriterCannotSlipInBetweenLoadAndSave) {
  fw::TStringList lines;
  lines.LoadFile(files_, path_);
  const int writer = ::open(path_.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  EXPECT_NE(::flock(writer, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(SaveOutcome(files_, lines, path_), "");
  EXPECT_EQ(ReadFileBytes(path_), kNew);
  // Once the save is over, the file is free again.
  EXPECT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
  ::close(writer);
}

TEST_F(Claim, AFileInFormIsNotWritten) {
  WriteFileBytes(path_, kNew);
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  ::usleep(20000);  // any write now would show in the times
  TFailingSystemCalls calls;
  const fw::TFileSystem files(calls, "");
  fw::TStringList lines;
  lines.LoadFile(files, path_);
  calls.Restart(std::nullopt);
  EXPECT_EQ(SaveOutcome(files, lines, path_), "");
  const std::vector<TSystemCall> log = calls.Log();
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(SameTime(after.st_mtim, before.st_mtim));
  EXPECT_TRUE(SameTime(after.st_ctim, before.st_ctim));
  EXPECT_EQ(ReadFileBytes(path_), kNew);
  for (const TSystemCall call :
       {TSystemCall::kWrite, TSystemCall::kPwrite, TSystemCall::kFsync, TSystemCall::kRename,
        TSystemCall::kLinkAt, TSystemCall::kFtruncate, TSystemCall::kFallocate}) {
    EXPECT_EQ(std::count(log.begin(), log.end(), call), 0) << fw::SystemCallName(call);
  }
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"map"});
}

// The claim still comes first: a file in form that may not be written is
// refused, and one in form that changed meanwhile too.
TEST_F(Claim, AFileInFormIsStillClaimed) {
  WriteFileBytes(path_, kNew);
  {
    TFailingSystemCalls calls;
    const fw::TFileSystem files(calls, "");
    fw::TStringList lines;
    lines.LoadFile(files, path_);
    calls.Restart(TFault{TSystemCall::kOpen, 1, EACCES});
    EXPECT_EQ(SaveOutcome(files, lines, path_), "EFCreateError");
  }
  fw::TStringList lines;
  lines.LoadFile(files_, path_);
  WriteFileBytes(path_ + ".new", kNew);
  ASSERT_EQ(::rename((path_ + ".new").c_str(), path_.c_str()), 0);
  EXPECT_EQ(SaveOutcome(files_, lines, path_), "EFCreateError");
  EXPECT_EQ(ReadFileBytes(path_), kNew);
}

// Same size, different bytes: compared, found different, written.
TEST_F(Claim, ContentOfTheSameSizeIsStillWritten) {
  WriteFileBytes(path_, "a\x1b\r\n");
  fw::TStringList lines;
  lines.LoadFile(files_, path_);
  lines.SetText("a,\r\n");
  EXPECT_EQ(SaveOutcome(files_, lines, path_), "");
  EXPECT_EQ(ReadFileBytes(path_), "a,\r\n");
}

// Where the file system has no unnamed files, the new file has a name for
// its whole life, and holds a lock on it all along.
class TWatchingNamedFile : public TFailingSystemCalls {
 public:
  explicit TWatchingNamedFile(std::string directory) : directory_(std::move(directory)) {
    RefuseUnnamedFiles();
  }
  int Rename(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path,
             unsigned flags) override {
    const int fd = ::open((directory_ + "/" + old_path).c_str(), O_RDONLY);
    locked_ = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    return TFailingSystemCalls::Rename(old_dir_fd, old_path, new_dir_fd, new_path, flags);
  }
  [[nodiscard]] bool WasLocked() const { return locked_; }

 private:
  std::string directory_;
  bool locked_ = false;
};

TEST_F(Claim, ANamedNewFileIsLockedUntilItIsRenamed) {
  TWatchingNamedFile calls(scratch_.Path());
  const fw::TFileSystem files(calls, "");
  fw::TStringList lines;
  lines.LoadFile(files, path_);
  EXPECT_EQ(SaveOutcome(files, lines, path_), "");
  EXPECT_TRUE(calls.WasLocked());
  EXPECT_EQ(ReadFileBytes(path_), kNew);
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"map"});
}

}  // namespace
}  // namespace mapfix_test
