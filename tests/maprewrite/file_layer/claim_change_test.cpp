// Another program's append, overwrite, rename over the name or removal
// between the load and the save makes the save fail with the create error
// and leaves everything as that program left it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "failing_system_calls.h"
#include "file_claim.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"
#include "maprewrite/line_list/string_list.h"

namespace mapfix_test {
namespace {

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

// Calls that let another program append to the old file in the moment
// after the swap put the new one in its place, and then fail the swap back.
class TChangingAfterTheSwap : public TFailingSystemCalls {
 public:
  explicit TChangingAfterTheSwap(std::string dir) : dir_(std::move(dir)) {}
  int Rename(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path,
             unsigned flags) override {
    if (flags != RENAME_EXCHANGE || ++exchanges_ > 2) {
      return TFailingSystemCalls::Rename(old_dir_fd, old_path, new_dir_fd, new_path, flags);
    }
    if (exchanges_ == 2) {
      errno = EIO;
      return -1;
    }
    const int swapped =
        TFailingSystemCalls::Rename(old_dir_fd, old_path, new_dir_fd, new_path, flags);
    // The old file has the temporary name now.
    if (swapped == 0) Append(dir_ + "/" + old_path, "more\n");
    return swapped;
  }
  // What a power cut now could bring back: the files whose mark was taken
  // away and not flushed since.
  int Fremovexattr(int fd, const char* name) override {
    const int removed = TFailingSystemCalls::Fremovexattr(fd, name);
    if (removed == 0) unflushed_.push_back(InodeOf(fd));
    return removed;
  }
  int Fsync(int fd) override {
    const int flushed = TFailingSystemCalls::Fsync(fd);
    if (flushed == 0) std::erase(unflushed_, InodeOf(fd));
    return flushed;
  }
  [[nodiscard]] bool MarkRemovalFlushed(const std::string& path) const {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 &&
           std::find(unflushed_.begin(), unflushed_.end(), status.st_ino) == unflushed_.end();
  }

 private:
  static ino_t InodeOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
  }

  std::string dir_;
  int exchanges_ = 0;
  std::vector<ino_t> unflushed_;
};

// Neither file is lost: the name keeps the new content, the changed old
// file the temporary name, and nothing leads a later run to remove it.
TEST_F(Claim, AChangeAfterTheSwapThatCannotBeSwappedBackKeepsBothFiles) {
  if (::setxattr(path_.c_str(), "user.probe", "x", 1, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user extended attributes";
  }
  ::removexattr(path_.c_str(), "user.probe");
  TChangingAfterTheSwap calls(scratch_.Path());
  const fw::TFileSystem files(calls, "mapfix");
  fw::TStringList lines;
  lines.LoadFile(files, path_);
  EXPECT_EQ(SaveOutcome(files, lines, path_), "EFCreateError");
  EXPECT_EQ(ReadFileBytes(path_), kNew);
  const std::vector<std::string> entries = scratch_.Entries();
  ASSERT_EQ(entries.size(), 2U);
  const std::string old_file = scratch_.File(entries[0] == "map" ? entries[1] : entries[0]);
  EXPECT_EQ(ReadFileBytes(old_file), kOld + "more\n");
  for (const std::string& path : {path_, old_file}) {
    EXPECT_EQ(::getxattr(path.c_str(), "user.mapfix.replacing", nullptr, 0), -1) << path;
  }
  // The new file's mark, which named the old file as its leftover, is gone
  // on disk too.
  EXPECT_TRUE(calls.MarkRemovalFlushed(path_));
  // The next run finds nothing of its own to remove.
  lines.LoadFile(fw::TFileSystem(fw::SystemsOwnCalls(), "mapfix"), path_);
  EXPECT_EQ(scratch_.Entries(), entries);
  EXPECT_EQ(ReadFileBytes(old_file), kOld + "more\n");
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

}  // namespace
}  // namespace mapfix_test
