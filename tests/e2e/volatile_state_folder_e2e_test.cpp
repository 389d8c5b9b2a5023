// A journal lies where it survives what its file survives. With the user's
// state folder on tmpfs and the file on disk, a rewrite in place journals
// into the private folder under /var/tmp, so that a kill followed by a
// restart, which empties the tmpfs, still leaves what finishes the file.
// The same goes for ramfs. Where both folders are on tmpfs, no journal is
// kept for a disk file; a file on tmpfs itself keeps its journal in a tmpfs
// state folder.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "in_place_journal.h"
#include "mapfix_runner.h"
#include "state_home.h"
#include "stopped_while_marked.h"
#include "tmpfs_mount.h"

namespace mapfix_test {
namespace {

using in_place::NewContent;
using in_place::OldContent;

constexpr std::size_t kRoom = std::size_t{32} << 20;

bool IsOnTmpfs(const std::string& path) {
  struct statfs system {};
  return ::statfs(path.c_str(), &system) == 0 && system.f_type == TMPFS_MAGIC;
}

std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A file system in memory alone, tmpfs or ramfs, for the given user alone:
// a state home or a folder of files.
class TMemoryMount {
 public:
  TMemoryMount(const std::string& directory, uid_t user, mode_t mode, bool ramfs)
      : directory_(directory) {
    ::mkdir(directory.c_str(), 0700);
    if (ramfs) {
      ramfs_ = ::mount("ramfs", directory.c_str(), "ramfs", 0, "mode=0755") == 0;
    } else {
      tmpfs_ = std::make_unique<TTmpfsMount>(directory, kRoom);
    }
    if (Mounted() &&
        (::chown(directory.c_str(), user, user) != 0 || ::chmod(directory.c_str(), mode) != 0)) {
      ADD_FAILURE() << "cannot give " << directory << " to the test's user";
    }
  }
  ~TMemoryMount() {
    if (ramfs_) ::umount2(directory_.c_str(), MNT_DETACH);
  }
  TMemoryMount(const TMemoryMount&) = delete;
  TMemoryMount& operator=(const TMemoryMount&) = delete;

  [[nodiscard]] bool Mounted() const { return ramfs_ || (tmpfs_ && tmpfs_->Mounted()); }

 private:
  std::string directory_;
  std::unique_ptr<TTmpfsMount> tmpfs_;
  bool ramfs_ = false;
};

std::unique_ptr<TMemoryMount> MountFor(const std::string& directory, uid_t user, mode_t mode,
                                       bool ramfs = false) {
  return std::make_unique<TMemoryMount>(directory, user, mode, ramfs);
}

// A folder that goes with the test, after any tmpfs on it.
struct TRemovedAtEnd {
  std::string path;
  ~TRemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

enum class TJournal { kInFallback, kNone, kInStateHome };

struct TVolatileCase {
  const char* name;
  bool file_on_tmpfs;
  bool fallback_on_tmpfs;
  TJournal journal;
  uid_t user;  // one of its own per case, whose folder under /var/tmp no other test touches
  bool home_on_ramfs = false;
};

void PrintTo(const TVolatileCase& c, std::ostream* out) { *out << c.name; }

class VolatileStateFolder : public ::testing::TestWithParam<TVolatileCase> {};

TEST_P(VolatileStateFolder, JournalLiesWhereTheFileSurvives) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount tmpfs and run as another user";
  const TVolatileCase& c = GetParam();
  const uid_t user = c.user;
  const std::string fallback = "/var/tmp/mapfix-" + std::to_string(user);
  if (!c.fallback_on_tmpfs && IsOnTmpfs("/var/tmp")) {
    GTEST_SKIP() << "/var/tmp is on tmpfs here: no folder on disk for the fallback";
  }
  TScratchDir scratch;
  ASSERT_EQ(::chown(scratch.Path().c_str(), user, user), 0);
  // The file's directory on disk: the temporary folder, or else one under
  // /var/tmp, which is more often on disk than /tmp.
  std::string files = scratch.Path();
  TRemovedAtEnd files_removed{""};
  if (!c.file_on_tmpfs && IsOnTmpfs(files)) {
    std::string made = "/var/tmp/mapfix-test-XXXXXX";
    if (IsOnTmpfs("/var/tmp") || ::mkdtemp(made.data()) == nullptr) {
      GTEST_SKIP() << "the temporary folders are on tmpfs here: no directory on disk for the file";
    }
    files = files_removed.path = made;
    ASSERT_EQ(::chown(files.c_str(), user, user), 0);
  }
  std::filesystem::remove_all(fallback);
  const TRemovedAtEnd fallback_removed{fallback};
  std::unique_ptr<TMemoryMount> fallback_mount;
  if (c.fallback_on_tmpfs) {
    fallback_mount = MountFor(fallback, user, 0700);
    if (!fallback_mount->Mounted()) GTEST_SKIP() << "cannot mount tmpfs here";
  }
  const std::string home = scratch.File("state");
  auto home_mount = MountFor(home, user, 0755, c.home_on_ramfs);
  if (!home_mount->Mounted()) GTEST_SKIP() << "cannot mount tmpfs or ramfs here";
  std::unique_ptr<TMemoryMount> files_mount;
  if (c.file_on_tmpfs) {
    files = scratch.File("files");
    files_mount = MountFor(files, user, 0755);
    if (!files_mount->Mounted()) GTEST_SKIP() << "cannot mount tmpfs here";
  }
  const std::string path = files + "/big.map";
  WriteFileBytes(path, OldContent());
  ASSERT_EQ(::chown(path.c_str(), user, user), 0);
  ASSERT_EQ(::link(path.c_str(), (files + "/alias.map").c_str()), 0);  // in place
  const TScopedVariable state("XDG_STATE_HOME", home.c_str());
  const TRunOptions as_user = AsUser(user, user);
  const std::string home_folder = home + "/mapfix";

  // Stopped while the file is marked, the run shows where its journal lies.
  // Where no journal may be kept, a few runs looked at all along suffice.
  const bool marked =
      StoppedWhileMarked(path, OldContent(), as_user, c.journal == TJournal::kNone ? 3 : 40, [&] {
        if (c.journal == TJournal::kInStateHome) {
          EXPECT_EQ(EntriesOf(fallback), std::vector<std::string>());
        } else {
          EXPECT_EQ(EntriesOf(home_folder), std::vector<std::string>()) << "a journal on tmpfs";
        }
      });
  if (c.journal == TJournal::kNone) {
    EXPECT_FALSE(marked) << "marked with no folder that survives a restart";
    WriteFileBytes(path, OldContent());
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", path}, as_user)));
    EXPECT_TRUE(HoldsBytes(path, NewContent()));
    return;
  }
  if (!marked) GTEST_SKIP() << "no stop came while the file was marked";

  // A restart empties every file system in memory; only what lies
  // elsewhere is left.
  if (!c.file_on_tmpfs) {
    home_mount.reset();
    home_mount = MountFor(home, user, 0755, c.home_on_ramfs);
    ASSERT_TRUE(home_mount->Mounted());
  }
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path}, as_user)));
  EXPECT_TRUE(HoldsBytes(path, NewContent()));
  EXPECT_EQ(JournalMark(path), "");
  EXPECT_EQ(EntriesOf(fallback), std::vector<std::string>());
  EXPECT_EQ(EntriesOf(home_folder), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Places, VolatileStateFolder,
    ::testing::Values(
        TVolatileCase{"DiskFileTmpfsHome", false, false, TJournal::kInFallback, 62101},
        TVolatileCase{"DiskFileEveryFolderOnTmpfs", false, true, TJournal::kNone, 62102},
        TVolatileCase{"TmpfsFileTmpfsHome", true, false, TJournal::kInStateHome, 62103},
        TVolatileCase{"DiskFileRamfsHome", false, false, TJournal::kInFallback, 62104, true}),
    [](const ::testing::TestParamInfo<TVolatileCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace mapfix_test
