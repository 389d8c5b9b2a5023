// Debris of a killed run is removed by the next, unless a live run holds it
// or it only looks alike.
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

// What runs killed in their last moment left beside the file, and files
// that only look alike: only what is provably such a leftover is removed,
// by the next load, whether or not the file is in form by then.
constexpr const char* kReplacingMark = "user.mapfix.replacing";

void SetMarkValue(const std::string& path, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), kReplacingMark, value.data(), value.size(), 0), 0) << path;
}

// The mark of an older version's new file: the inode it replaces, alone.
void SetMark(const std::string& path, ino_t inode) {
  SetMarkValue(path, "v1 " + std::to_string(inode));
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Killed between naming the new file and the swap: the file points to the
// name, and the new file is marked for the file under it.
void SetPendingMarks(const std::string& map, ino_t map_inode, const std::string& leftover,
                     const std::string& named) {
  SetMarkValue(map, "v2 pending " + named);
  SetMarkValue(leftover, "v2 " + std::to_string(map_inode) + " " + BaseName(leftover));
}

struct TLeftoverCase {
  const char* name;
  const char* file;  // its name beside "map"
  // Makes it, given the paths of the file and of the leftover.
  std::function<void(const std::string& map, const std::string& leftover)> make;
  bool removed;
  bool needs_root = false;
  // The file's pointer stays for a later run where what it names is held,
  // whether the file, in form, is left alone or rewritten.
  bool pointer_kept = false;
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
  EXPECT_EQ(::getxattr(path_.c_str(), kReplacingMark, value, sizeof value) >= 0, c.pointer_kept)
      << "the file's mark";
}

ino_t InodeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_ino;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Leftover,
    ::testing::Combine(
        ::testing::Values(
            // Killed between naming the new file and the swap: the file
            // names it, and it is marked for the file.
            TLeftoverCase{"NewFileOfAKilledRun", ".map.mapfix-Ab3xYz.tmp",
                          [](const std::string& map, const std::string& leftover) {
                            SetPendingMarks(map, InodeOf(map), leftover, BaseName(leftover));
                          },
                          true},
            // Killed right after the swap: the old file under the temporary
            // name, which the mark on the new file names with its inode.
            TLeftoverCase{"OldFileOfAKilledRun", ".map.mapfix-Qw3rty.tmp",
                          [](const std::string& map, const std::string& leftover) {
                            SetMarkValue(map, "v2 " + std::to_string(InodeOf(leftover)) + " " +
                                                  BaseName(leftover));
                          },
                          true},
            // The same left by an older version, whose mark gave the inode
            // alone.
            TLeftoverCase{"OldFileOfAnOlderRun", ".map.mapfix-Qw3rtz.tmp",
                          [](const std::string& map, const std::string& leftover) {
                            SetMark(map, InodeOf(leftover));
                          },
                          true},
            // Killed before the new file, named from the start, had its mark.
            TLeftoverCase{"UnmarkedNewFileOfAKilledRun", ".map.mapfix-Unmkd0.tmp",
                          [](const std::string& map, const std::string& leftover) {
                            SetMarkValue(map, "v2 pending " + BaseName(leftover));
                          },
                          true},
            // Pointed to, but not the file pointed to: another inode, a new
            // file marked for another file, a name of another form.
            TLeftoverCase{"AnotherInodeUnderTheName", ".map.mapfix-Qw3rtq.tmp",
                          [](const std::string& map, const std::string& leftover) {
                            SetMarkValue(map, "v2 " + std::to_string(InodeOf(leftover) + 1) + " " +
                                                  BaseName(leftover));
                          },
                          false},
            TLeftoverCase{"PendingForAnotherFile", ".map.mapfix-Pend01.tmp",
                          [](const std::string& map, const std::string& leftover) {
                            SetPendingMarks(map, InodeOf(map) + 1, leftover, BaseName(leftover));
                          },
                          false},
            TLeftoverCase{"PendingNameOfAnotherForm", ".map.backup.tmp",
                          [](const std::string& map, const std::string& leftover) {
                            SetPendingMarks(map, InodeOf(map), leftover, BaseName(leftover));
                          },
                          false},
            TLeftoverCase{"PendingAndHeldByALiveRun", ".map.mapfix-Held01.tmp",
                          [](const std::string& map, const std::string& leftover) {
                            SetPendingMarks(map, InodeOf(map), leftover, BaseName(leftover));
                          },
                          false, false, true},
            TLeftoverCase{"PendingWithASecondName", ".map.mapfix-Link01.tmp",
                          [](const std::string& map, const std::string& leftover) {
                            SetPendingMarks(map, InodeOf(map), leftover, BaseName(leftover));
                            ASSERT_EQ(::link(leftover.c_str(), (map + "-kept").c_str()), 0);
                          },
                          false},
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
                            ASSERT_EQ(::link(leftover.c_str(), (map + "-kept").c_str()), 0);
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

}  // namespace
}  // namespace mapfix_test
