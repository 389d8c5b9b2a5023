// A rewrite in place killed at any moment: the file holds its old content,
// its new content, or a mix with a journal beside it or in the state
// folder; the next run finishes the rewrite from the journal, gives exactly
// the right content and leaves no journal behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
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

TRunOptions AsNobody() {
  TRunOptions options;
  options.user = kNobody;
  options.group = kNogroup;
  return options;
}

// Sets an environment variable for the test and the runs it starts, or
// removes it, until the object goes.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* previous = ::getenv(name)) previous_ = previous;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~TScopedVariable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// Kills a rewrite of the file at random moments, each time from its old
// content; after each kill a second run must finish the job. Returns how
// many kills caught the rewrite with a journal waiting.
int KillAndFinish(const TScratchDir& scratch, const std::string& path, const TStateHome& state,
                  const std::vector<std::string>& entries, const TRunOptions& options,
                  int attempts) {
  WriteFileBytes(path, OldContent());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path}, options)));
  const auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(ReadFileBytes(path), NewContent());

  std::mt19937 random(2718);
  std::uniform_int_distribution<long> moment(run_time.count() / 10, run_time.count());
  int journalled = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WriteFileBytes(path, OldContent());
    {
      TMapfixProcess process({"-m", path}, options);
      ::usleep(static_cast<useconds_t>(moment(random)));
      process.Signal(SIGKILL);
      process.Wait();
    }
    const bool waiting = scratch.Entries() != entries || !state.FolderEntries().empty();
    const std::string left = ReadFileBytes(path);
    // A mix only ever with its journal.
    if (left != OldContent() && left != NewContent()) {
      EXPECT_TRUE(waiting) << left.size();
    }
    if (waiting) ++journalled;

    EXPECT_TRUE(Succeeded(RunMapfix({"-m", path}, options)));
    EXPECT_TRUE(HoldsBytes(path, NewContent()));
    EXPECT_EQ(scratch.Entries(), entries);
    EXPECT_EQ(state.FolderEntries(), std::vector<std::string>{});
  }
  return journalled;
}

// Two names for the file keep the rewrite on its inode, journalled beside it.
TEST(KilledInPlace, IsFinishedByTheNextRun) {
  const TStateHome state;
  TScratchDir scratch;
  const std::string path = scratch.File("big.map");
  WriteFileBytes(path, OldContent());
  ASSERT_EQ(::link(path.c_str(), scratch.File("other.map").c_str()), 0);
  const int journalled =
      KillAndFinish(scratch, path, state, {"big.map", "other.map"}, TRunOptions{}, 4);
  EXPECT_TRUE(HoldsBytes(scratch.File("other.map"), NewContent()));
  RecordProperty("kills with a journal waiting", journalled);
}

// The directory may not be written: the journal lies in the user's state
// folder, which mapfix makes for itself, private to the user.
TEST(KilledInPlace, InADirectoryTheUserMayNotWriteIsFinishedFromTheStateFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run mapfix as another user";
  const TStateHome state(kNobody);
  TScratchDir scratch;
  const std::string path = scratch.File("big.map");
  WriteFileBytes(path, OldContent());
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
  const int journalled = KillAndFinish(scratch, path, state, {"big.map"}, AsNobody(), 3);
  const struct stat folder = StatusOf(state.Folder());
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, kNobody);
  RecordProperty("kills with a journal waiting", journalled);
}

// With no state directory to keep a journal in, the rewrite in place is
// refused before the file is touched.
TEST(InPlaceWithoutJournal, IsRefusedWithTheOldContentKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run mapfix as another user";
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, "A\x1b" "B\nC");
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
  const TScopedVariable no_state("XDG_STATE_HOME", nullptr);
  const TScopedVariable no_home("HOME", "/nonexistent/home");
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path}, AsNobody()), "EWriteError", kWriteMessage));
  EXPECT_EQ(ReadFileBytes(path), "A\x1b" "B\nC");
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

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
  WriteFileBytes(source, "A\x1b" "B\nC");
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
