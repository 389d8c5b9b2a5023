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
#include <string>
#include <vector>

#include "file_error_display.h"
#include "in_place_journal.h"
#include "kill_within_the_run.h"
#include "linked_pair.h"
#include "mapfix_runner.h"
#include "nobody_posix.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

using in_place::NewContent;
using in_place::OldContent;

// Kills a rewrite of the file at random moments, each time from its old
// content, until the kills that fell within a run number attempts; after
// each kill a run through the other name must finish the job. Returns how
// many kills left a journal waiting.
int KillAndFinish(const TLinkedPair& pair, const TStateHome& state, const TRunOptions& options,
                  int attempts) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", pair.path}, options)));
  const auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(HoldsBytes(pair.alias, NewContent()));

  TKillMoments moments(run_time, 2718, 90);
  int journalled = 0;
  int landed = 0;
  for (int attempt = 0; attempt < 5 * attempts && landed < attempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WriteFileBytes(pair.path, OldContent());
    {
      TMapfixProcess process({"-m", pair.path}, options);
      const bool killed = KillWithinTheRun(process, pair.path, moments.Next());
      moments.Landed(killed);
      if (killed) ++landed;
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
  EXPECT_EQ(landed, attempts) << "too few kills fell within a run";
  return journalled;
}

TEST(KilledInPlace, IsFinishedByTheNextRunThroughAnyName) {
  const TStateHome state;
  TScratchDir scratch;
  const TLinkedPair pair(scratch, OldContent());
  const int journalled = KillAndFinish(pair, state, TRunOptions{}, 4);
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a", "b"}));
  RecordProperty("kills with a journal waiting", journalled);
}

// Run as an ordinary user, whose state folder mapfix makes, private.
TEST(KilledInPlace, AsAnotherUserIsFinishedFromTheirOwnStateFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run mapfix as another user";
  const TStateHome state(kNobody);
  TScratchDir scratch;
  const TLinkedPair pair(scratch, OldContent());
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
  const TLinkedPair pair(scratch, OldContent());
  // Active: from then on the file may be a mix (a pending mark stands for a
  // file not yet touched, which the next run only cleans up after).
  const auto active = [&pair] {
    return JournalMark(pair.path).find(" active ") != std::string::npos;
  };
  bool marked = false;
  for (int attempt = 0; attempt < 40 && !marked; ++attempt) {
    WriteFileBytes(pair.path, OldContent());
    TMapfixProcess process({"-m", pair.path});
    for (int look = 0; look < 2000 && !active() && !process.HasEnded(); ++look) {
      ::usleep(100);
    }
    process.Signal(SIGKILL);
    process.Wait();
    marked = active();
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

}  // namespace
}  // namespace mapfix_test
