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
#include "maprewrite/file_layer/state_folder.h"
#include "maprewrite/file_layer/system_calls_linux.h"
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
