// What happens to the file between its load and its save is never undone:
// another program's append, overwrite, rename over the name or removal
// makes the save fail with the create error and leaves everything as that
// program left it. A file already in form is not written at all. Debris of
// a killed run is removed by the next, unless a live run holds it.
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
#include "mapfix_runner.h"
#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/state_folder.h"
#include "maprewrite/file_layer/system_calls_linux.h"
#include "maprewrite/line_list/string_list.h"

namespace mapfix_test {
namespace {

using fw::TSystemCall;

const std::string kOld = "first\x1bline\nsecond line\n\nlast";
const std::string kNew = "first\x1bline\r\nsecond line\r\n\r\nlast\r\n";

void Append(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The class of the error the save raised, or "" when it succeeded.
std::string SaveOutcome(const fw::TFileSystem& files, fw::TStringList& lines,
                        const std::string& path) {
  try {
    lines.SaveFile(files, path);
  } catch (const fw::Exception& error) {
    EXPECT_EQ(error.Message(), "Unable to create file \"" + path + "\"");
    return std::string(error.ClassName());
  }
  return "";
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

class Claim : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(path_, kOld); }

  TScratchDir scratch_;
  std::string path_ = scratch_.File("map");
  // The system's own calls, and no state folder unless a test names one.
  fw::TFileSystem files_{fw::SystemsOwnCalls(), ""};
};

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

// A change made by another program after the load, and what the file
// holds once the save has refused to undo it.
struct TChange {
  const char* name;
  std::function<void(const Claim&, const std::string& path)> make;
  std::string left;                 // the file's content afterwards
  std::vector<std::string> beside;  // the directory afterwards
};

void PrintTo(const TChange& c, std::ostream* out) { *out << c.name; }

class Change : public Claim, public ::testing::WithParamInterface<TChange> {};

TEST_P(Change, BetweenLoadAndSaveIsNeverUndone) {
  const TChange& c = GetParam();
  fw::TStringList lines;
  lines.LoadFile(files_, path_);
  c.make(*this, path_);
  EXPECT_EQ(SaveOutcome(files_, lines, path_), "EFCreateError");
  if (::access(path_.c_str(), F_OK) == 0) {
    EXPECT_EQ(ReadFileBytes(path_), c.left);
  }
  EXPECT_EQ(scratch_.Entries(), c.beside);
}

// Calls that let another program make its change at the last moment: after
// the last look at the file, right before the rename that would replace it.
class TChangingBeforeTheRename : public TFailingSystemCalls {
 public:
  explicit TChangingBeforeTheRename(std::function<void()> change) : change_(std::move(change)) {}
  int Rename(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path,
             unsigned flags) override {
    if (change_) std::exchange(change_, nullptr)();
    return TFailingSystemCalls::Rename(old_dir_fd, old_path, new_dir_fd, new_path, flags);
  }

 private:
  std::function<void()> change_;
};

TEST_P(Change, InTheLastMomentIsNeverUndone) {
  const TChange& c = GetParam();
  TChangingBeforeTheRename calls([&] { c.make(*this, path_); });
  const fw::TFileSystem files(calls, "");
  fw::TStringList lines;
  lines.LoadFile(files, path_);
  EXPECT_EQ(SaveOutcome(files, lines, path_), "EFCreateError");
  if (::access(path_.c_str(), F_OK) == 0) {
    EXPECT_EQ(ReadFileBytes(path_), c.left);
  }
  EXPECT_EQ(scratch_.Entries(), c.beside);
}

INSTANTIATE_TEST_SUITE_P(
    ByAnotherProgram, Change,
    ::testing::Values(TChange{"AppendWithoutALock",
                              [](const Claim&, const std::string& path) { Append(path, "more\n"); },
                              kOld + "more\n",
                              {"map"}},
                      // Same size: only the times tell. Past the coarse clock's tick, so
                      // that even a kernel without fine-grained stamps shows it.
                      TChange{"OverwriteOfTheSameSize",
                              [](const Claim&, const std::string& path) {
                                ::usleep(20000);
                                const int fd = ::open(path.c_str(), O_WRONLY);
                                ASSERT_EQ(::pwrite(fd, "F", 1, 0), 1);
                                ::close(fd);
                              },
                              "F" + kOld.substr(1),
                              {"map"}},
                      TChange{"Removal",
                              [](const Claim&, const std::string& path) {
                                ASSERT_EQ(::unlink(path.c_str()), 0);
                              },
                              "",
                              {}},
                      // mv other map: the newcomer is not overwritten with the old content.
                      TChange{"RenameOverTheName",
                              [](const Claim&, const std::string& path) {
                                WriteFileBytes(path + ".new", "newcomer\n");
                                ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
                              },
                              "newcomer\n",
                              {"map"}},
                      // An editor's save: the old file under a backup name, the new one
                      // under the name.
                      TChange{"EditorSave",
                              [](const Claim&, const std::string& path) {
                                ASSERT_EQ(::rename(path.c_str(), (path + "~").c_str()), 0);
                                WriteFileBytes(path, "edited\n");
                              },
                              "edited\n",
                              {"map", "map~"}},
                      TChange{"SecondNameGiven",
                              [](const Claim&, const std::string& path) {
                                ASSERT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0);
                              },
                              kOld,
                              {"map", "map.link"}}),
    [](const ::testing::TestParamInfo<TChange>& param) { return std::string(param.param.name); });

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

// What runs killed in their last moment left beside the file, and files
// that only look alike: only what is provably such a leftover is removed,
// by the next load, whether or not the file is in form by then.
constexpr const char* kReplacingMark = "user.mapfix.replacing";

void SetMark(const std::string& path, ino_t inode) {
  const std::string value = "v1 " + std::to_string(inode);
  ASSERT_EQ(::setxattr(path.c_str(), kReplacingMark, value.data(), value.size(), 0), 0) << path;
}

struct TLeftoverCase {
  const char* name;
  const char* file;  // its name beside "map"
  // Makes it, given the paths of the file and of the leftover.
  std::function<void(const std::string& map, const std::string& leftover)> make;
  bool removed;
  bool needs_root = false;
};

void PrintTo(const TLeftoverCase& c, std::ostream* out) { *out << c.name; }

class Leftover : public Claim,
                 public ::testing::WithParamInterface<std::tuple<TLeftoverCase, bool>> {
 protected:
  void SetUp() override {
    Claim::SetUp();
    files_ = fw::TFileSystem(fw::SystemsOwnCalls(), "mapfix");
  }
};

TEST_P(Leftover, IsRemovedOnlyWhenProvablyOurs) {
  const auto& [c, in_form] = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  if (in_form) WriteFileBytes(path_, kNew);
  const std::string leftover = scratch_.File(c.file);
  WriteFileBytes(leftover, "debris");
  if (::setxattr(leftover.c_str(), "user.probe", "x", 1, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  c.make(path_, leftover);
  int held = -1;
  if (std::string(c.file).find("Held") != std::string::npos) {
    held = ::open(leftover.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a live run holds its own
  }
  fw::TStringList lines;
  lines.LoadFile(files_, path_);
  EXPECT_EQ(SaveOutcome(files_, lines, path_), "");
  if (held >= 0) ::close(held);
  EXPECT_EQ(ReadFileBytes(path_), kNew);
  struct stat status {};
  EXPECT_EQ(::lstat(leftover.c_str(), &status) != 0, c.removed);
  char value[64];
  EXPECT_LT(::getxattr(path_.c_str(), kReplacingMark, value, sizeof value), 0)
      << "the file keeps a mark";
}

ino_t InodeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_ino;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Leftover,
    ::testing::Combine(::testing::Values(
                           // Killed between naming the new file and the swap: it is marked
                           // for the file it was to replace.
                           TLeftoverCase{"NewFileOfAKilledRun", ".map.mapfix-Ab3xYz.tmp",
                                         [](const std::string& map, const std::string& leftover) {
                                           SetMark(leftover, InodeOf(map));
                                         },
                                         true},
                           // Killed right after the swap: the old file under the temporary
                           // name, which the mark on the new file names.
                           TLeftoverCase{"OldFileOfAKilledRun", ".map.mapfix-Qw3rty.tmp",
                                         [](const std::string& map, const std::string& leftover) {
                                           SetMark(map, InodeOf(leftover));
                                         },
                                         true},
                           TLeftoverCase{"AnotherProgramsBackup", ".map.backup.tmp",
                                         [](const std::string&, const std::string&) {}, false},
                           TLeftoverCase{"AnotherProgramsDraft", ".map.draft2.tmp",
                                         [](const std::string& map, const std::string& leftover) {
                                           SetMark(leftover, InodeOf(map));
                                         },
                                         false},
                           TLeftoverCase{"OurFormWithoutAMark", ".map.mapfix-Zz9zz9.tmp",
                                         [](const std::string&, const std::string&) {}, false},
                           TLeftoverCase{"MarkedForAnotherFile", ".map.mapfix-Other0.tmp",
                                         [](const std::string& map, const std::string& leftover) {
                                           SetMark(leftover, InodeOf(map) + 1);
                                         },
                                         false},
                           TLeftoverCase{"HeldByALiveRun", ".map.mapfix-Held00.tmp",
                                         [](const std::string& map, const std::string& leftover) {
                                           SetMark(leftover, InodeOf(map));
                                         },
                                         false},
                           TLeftoverCase{"WithASecondName", ".map.mapfix-Linked.tmp",
                                         [](const std::string& map, const std::string& leftover) {
                                           SetMark(leftover, InodeOf(map));
                                           ASSERT_EQ(
                                               ::link(leftover.c_str(), (map + "-kept").c_str()),
                                               0);
                                         },
                                         false},
                           TLeftoverCase{"OfAnotherOwner", ".map.mapfix-Owner0.tmp",
                                         [](const std::string& map, const std::string& leftover) {
                                           SetMark(leftover, InodeOf(map));
                                           ASSERT_EQ(::chown(leftover.c_str(), 65534, 65534), 0);
                                         },
                                         false, true},
                           TLeftoverCase{"ForAnotherName", ".other.mapfix-Ab3xYz.tmp",
                                         [](const std::string& map, const std::string& leftover) {
                                           SetMark(leftover, InodeOf(map));
                                         },
                                         false}),
                       ::testing::Bool()),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "FileInForm" : "");
    });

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
