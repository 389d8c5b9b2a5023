// Where a file keeps no marks, the note of a rewrite in place is named from
// the volume's key, which the mount table gives. A table that cannot be
// read for a shortage or a failing call fails the save before the file is
// touched, as a journal that cannot be had does; one that the system does
// not show leaves the volume unknown, and the rewrite in place is refused:
// never a note that the run after a remount could not find.
#include <errno.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "failing_system_calls.h"
#include "file_error_display.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/line_list/string_list.h"
#include "shell/error_classes.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

const std::string kOld = "one\x1b\ntwo";

struct TTableCase {
  const char* name;
  bool open_fails;  // else its first read does
  int error;
  const char* class_name;  // what the save raises
};

void PrintTo(const TTableCase& c, std::ostream* out) { *out << c.name; }

// A file system without marks, whose mount table fails as the case says
// once armed.
class TFailingMountTable : public TFailingSystemCalls {
 public:
  explicit TFailingMountTable(const TTableCase& c) : case_(c) { KeepNoMarks(); }
  void Arm() { armed_ = true; }
  // How many calls on the table it failed.
  [[nodiscard]] int Failed() const { return failed_; }

  int Open(const char* path, int flags, mode_t mode) override {
    const bool table = std::string_view(path) == "/proc/self/mountinfo";
    if (table && armed_ && case_.open_fails) {
      ++failed_;
      errno = case_.error;
      return -1;
    }
    const int fd = TFailingSystemCalls::Open(path, flags, mode);
    if (table) table_fd_ = fd;
    return fd;
  }
  ssize_t Read(int fd, void* buffer, std::size_t count) override {
    if (fd == table_fd_ && armed_ && !case_.open_fails) {
      ++failed_;
      errno = case_.error;
      return -1;
    }
    return TFailingSystemCalls::Read(fd, buffer, count);
  }
  int Close(int fd) override {
    if (fd == table_fd_) table_fd_ = -1;
    return TFailingSystemCalls::Close(fd);
  }

 private:
  const TTableCase& case_;
  bool armed_ = false;
  int table_fd_ = -1;
  int failed_ = 0;
};

class MountTable : public ::testing::TestWithParam<TTableCase> {};

TEST_P(MountTable, UnreadableStopsARewriteInPlaceBeforeItWrites) {
  const TStateHome state;
  const TScratchDir scratch;
  const std::string path = scratch.File("map");
  WriteFileBytes(path, kOld);
  // A second name sends the rewrite in place.
  ASSERT_EQ(::link(path.c_str(), scratch.File("link").c_str()), 0);
  TFailingMountTable calls(GetParam());
  const fw::TFileSystem files(calls, "mapfix");
  fw::TStringList lines;
  lines.LoadFile(files, path);
  calls.Arm();
  std::string raised;
  try {
    lines.SaveFile(files, path);
  } catch (const fw::Exception& error) {
    raised = error.ClassName();
  }
  EXPECT_GT(calls.Failed(), 0) << "the save never read the mount table";
  EXPECT_EQ(raised, GetParam().class_name);
  EXPECT_TRUE(HoldsBytes(path, kOld));
  EXPECT_TRUE(HoldsBytes(scratch.File("link"), kOld));
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"link", "map"}));
  EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    , MountTable,
    ::testing::Values(TTableCase{"OutOfDescriptors", true, EMFILE, "EWriteError"},
                      TTableCase{"ReadFails", false, EIO, "EWriteError"},
                      TTableCase{"NotShown", true, ENOENT, "EFCreateError"},
                      TTableCase{"NotShownToThisUser", true, EACCES, "EFCreateError"}),
    [](const ::testing::TestParamInfo<TTableCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace mapfix_test
