// A rewrite in place killed at any moment: the file holds its old content,
// its new content, or a mix with its mark and a journal in the state folder;
// the next run, through any name of the file, finishes the rewrite from the
// journal, gives exactly the right content and leaves nothing behind. A
// file changed after the kill is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "in_place_journal.h"
#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

// Where the user's state folder cannot be had, the private one under
// /var/tmp takes the journal; where neither can, the file is rewritten in
// place all the same. A rewrite that needs no journal never looks at
// either. Run as a user of the test's own, whose folder under /var/tmp no
// other test touches.
struct TStateCase {
  const char* name;
  const char* home;     // nullptr: not set; "LONG": 120 kB
  bool in_place;        // a second name keeps the rewrite on the inode
  bool fallback_taken;  // the folder under /var/tmp belongs to someone else
};

void PrintTo(const TStateCase& c, std::ostream* out) { *out << c.name; }

class StateFolder : public ::testing::TestWithParam<TStateCase> {};

TEST_P(StateFolder, NeverStopsARewrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run mapfix as another user";
  const TStateCase& c = GetParam();
  // A user of its own per case, so that cases may run at once.
  const uid_t user = 61000 + static_cast<uid_t>(std::hash<std::string>()(c.name) % 2000);
  const std::string fallback = "/var/tmp/mapfix-" + std::to_string(user);
  std::filesystem::remove_all(fallback);
  if (c.fallback_taken) {
    ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);  // root's
  }
  TScratchDir scratch;
  ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(scratch.Path().c_str(), user, user), 0);  // the new file's road is open
  const std::string home = scratch.File("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(".local", (home + "/.local").c_str()), 0);  // a loop
  ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  const std::string path = scratch.File("map");
  WriteFileBytes(path,
                 "A\x1b"
                 "B\nC");
  ASSERT_EQ(::chown(path.c_str(), user, user), 0);
  if (c.in_place) {
    ASSERT_EQ(::link(path.c_str(), scratch.File("other").c_str()), 0);
  }
  std::string value = c.home == nullptr ? "" : c.home;
  if (value == "HOME") value = home;
  if (value == "LONG") value = "/" + std::string(120000, 'h');
  const TScopedVariable no_state("XDG_STATE_HOME", nullptr);
  const TScopedVariable home_variable("HOME", c.home == nullptr ? nullptr : value.c_str());
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path}, AsUser(user, user))));
  EXPECT_EQ(ReadFileBytes(path), "A,B\r\nC\r\n");
  EXPECT_EQ(JournalMark(path), "");
  if (c.in_place && !c.fallback_taken) {
    const struct stat folder = StatusOf(fallback);
    EXPECT_EQ(folder.st_uid, user);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(fallback));
  } else if (!c.fallback_taken) {
    struct stat none {};
    EXPECT_NE(::lstat(fallback.c_str(), &none), 0) << "made for a rewrite that needs no journal";
  }
  std::filesystem::remove_all(fallback);
}

INSTANTIATE_TEST_SUITE_P(
    Homes, StateFolder,
    ::testing::Values(TStateCase{"HomeOfRoot", "/root", true, false},
                      TStateCase{"HomeNotSet", nullptr, true, false},
                      TStateCase{"HomeMissing", "/nonexistent", true, false},
                      TStateCase{"LinkLoopInHome", "HOME", true, false},
                      TStateCase{"NoFolderAnywhere", "/nonexistent", true, true},
                      TStateCase{"LinkLoopNeedsNoJournal", "HOME", false, false},
                      TStateCase{"LongHomeNeedsNoJournal", "LONG", false, false}),
    [](const ::testing::TestParamInfo<TStateCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace mapfix_test
