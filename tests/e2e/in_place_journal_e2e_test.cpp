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
#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

const std::string& OldContent() {
  static const std::string content = LoneLfMapLines(std::size_t{4} << 20);
  return content;
}
const std::string& NewContent() {
  static const std::string content = Rewritten(OldContent());
  return content;
}

TRunOptions AsUser(uid_t user, gid_t group) {
  TRunOptions options;
  options.user = user;
  options.group = group;
  return options;
}

// A file a/big.map with a second name b/alias.map in another directory:
// the rewrite stays on its inode.
struct TLinkedPair {
  explicit TLinkedPair(const TScratchDir& scratch)
      : path(scratch.File("a/big.map")), alias(scratch.File("b/alias.map")) {
    ::mkdir(scratch.File("a").c_str(), 0755);
    ::mkdir(scratch.File("b").c_str(), 0755);
    WriteFileBytes(path, OldContent());
    EXPECT_EQ(::link(path.c_str(), alias.c_str()), 0);
  }
  std::string path;
  std::string alias;
};

// Kills a rewrite of the file at random moments, each time from its old
// content; after each kill a run through the other name must finish the
// job. Returns how many kills left a journal waiting.
int KillAndFinish(const TLinkedPair& pair, const TStateHome& state, const TRunOptions& options,
                  int attempts) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", pair.path}, options)));
  const auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(HoldsBytes(pair.alias, NewContent()));

  std::mt19937 random(2718);
  std::uniform_int_distribution<long> moment(run_time.count() / 10, run_time.count());
  int journalled = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WriteFileBytes(pair.path, OldContent());
    {
      TMapfixProcess process({"-m", pair.path}, options);
      ::usleep(static_cast<useconds_t>(moment(random)));
      process.Signal(SIGKILL);
      process.Wait();
    }
    const bool waiting = !JournalMark(pair.path).empty();
    const std::string left = ReadFileBytes(pair.path);
    // A mix only ever with its mark.
    if (left != OldContent() && left != NewContent()) {
      EXPECT_TRUE(waiting) << left.size();
    }
    if (waiting) ++journalled;

    EXPECT_TRUE(Succeeded(RunMapfix({"-m", pair.alias}, options)));
    EXPECT_TRUE(HoldsBytes(pair.path, NewContent()));
    EXPECT_EQ(JournalMark(pair.path), "");
    // A kill between the journal and the mark leaves a journal that no
    // mark names; any other is gone.
    for (const std::string& name : state.FolderEntries()) {
      EXPECT_TRUE(waiting || !HoldsBytes(state.Folder() + "/" + name, NewContent())) << name;
    }
  }
  return journalled;
}

TEST(KilledInPlace, IsFinishedByTheNextRunThroughAnyName) {
  const TStateHome state;
  TScratchDir scratch;
  const TLinkedPair pair(scratch);
  const int journalled = KillAndFinish(pair, state, TRunOptions{}, 4);
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a", "b"}));
  RecordProperty("kills with a journal waiting", journalled);
}

// Run as an ordinary user, whose state folder mapfix makes, private.
TEST(KilledInPlace, AsAnotherUserIsFinishedFromTheirOwnStateFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run mapfix as another user";
  const TStateHome state(kNobody);
  TScratchDir scratch;
  const TLinkedPair pair(scratch);
  ASSERT_EQ(::chown(pair.path.c_str(), kNobody, kNogroup), 0);
  const int journalled = KillAndFinish(pair, state, AsUser(kNobody, kNogroup), 3);
  const struct stat folder = StatusOf(state.Folder());
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, kNobody);
  RecordProperty("kills with a journal waiting", journalled);
}

// Kills until one leaves the mark; then the file is changed: the next run
// leaves file and journal alone, and says so.
TEST(KilledInPlace, ThenChangedIsLeftAlone) {
  const TStateHome state;
  TScratchDir scratch;
  const TLinkedPair pair(scratch);
  bool marked = false;
  for (int attempt = 0; attempt < 40 && !marked; ++attempt) {
    WriteFileBytes(pair.path, OldContent());
    TMapfixProcess process({"-m", pair.path});
    for (int look = 0; look < 2000 && JournalMark(pair.path).empty() && !process.HasEnded();
         ++look) {
      ::usleep(100);
    }
    process.Signal(SIGKILL);
    process.Wait();
    marked = !JournalMark(pair.path).empty();
  }
  if (!marked) GTEST_SKIP() << "no kill came while the file was marked";
  // A user's edit through the other name: echo line >> FILE.
  const std::string edited = ReadFileBytes(pair.path) + "line\n";
  FILE* out = ::fopen(pair.alias.c_str(), "ab");
  ASSERT_NE(out, nullptr);
  ::fputs("line\n", out);
  ::fclose(out);
  const std::vector<std::string> journals = state.FolderEntries();
  EXPECT_TRUE(
      ShowsFileError(RunMapfix({"-m", pair.path}), "EFCreateError", CreateMessage(pair.path)));
  EXPECT_TRUE(HoldsBytes(pair.path, edited));
  EXPECT_NE(JournalMark(pair.path), "");
  EXPECT_EQ(state.FolderEntries(), journals);
}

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

// A file mounted over the name cannot be renamed over: it is rewritten in
// place, through the mount, and stays mounted.
class TBindMount {
 public:
  TBindMount(const std::string& source, const std::string& target) : target_(target) {
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~TBindMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  TBindMount(const TBindMount&) = delete;
  TBindMount& operator=(const TBindMount&) = delete;
  [[nodiscard]] bool Mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

TEST(BindMountedFile, IsRewrittenInPlace) {
  const TStateHome state;
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  const std::string source = scratch.File("source.map");
  WriteFileBytes(path, "under the mount\n");
  WriteFileBytes(source,
                 "A\x1b"
                 "B\nC");
  const TBindMount mount(source, path);
  if (!mount.Mounted()) GTEST_SKIP() << "cannot bind-mount a file here (needs root)";
  const ino_t inode = StatusOf(path).st_ino;
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadFileBytes(path), "A,B\r\nC\r\n");
  EXPECT_EQ(ReadFileBytes(source), "A,B\r\nC\r\n");
  EXPECT_EQ(StatusOf(path).st_ino, inode);
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"data.map", "source.map"}));
}

}  // namespace
}  // namespace mapfix_test
