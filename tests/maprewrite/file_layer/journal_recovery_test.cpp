// The next load after a rewrite in place was cut short: a malformed mark, a
// held lock, the state folder's privacy, and every failing call of writing
// and of finishing a journal.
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
#include <vector>

#include "calls_in_turn.h"
#include "failing_system_calls.h"
#include "file_error_display.h"
#include "journal_recovery.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "shell/error_classes.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

// A mark that is not of the form mapfix writes names no journal: it is not
// followed, and it stops nothing.
TEST_F(Recovery, AMalformedMarkIsNotFollowed) {
  for (const std::string mark : {"v1 0 ../../../etc/passwd 1", "v1 0 0123456789abcdef", "junk"}) {
    ASSERT_EQ(::setxattr(path_.c_str(), kMark, mark.data(), mark.size(), 0), 0);
    EXPECT_EQ(Finish(path_), "") << mark;
    EXPECT_EQ(ReadFileBytes(path_), Old());
  }
}

// Another process holds the file: it may be the writer itself, so nothing
// is judged until it lets go.
TEST_F(Recovery, WaitsForALockOnTheFile) {
  LeaveJournal();
  const int holder = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  EXPECT_EQ(Finish(path_), "EFOpenError");
  EXPECT_EQ(ReadFileBytes(path_), Old());
  ::close(holder);
  EXPECT_EQ(Finish(path_), "");
  EXPECT_EQ(ReadFileBytes(path_), New());
  EXPECT_TRUE(NoJournal());
}

// The state folder and its missing parents are made private to the user. A
// folder that others may write, or one reached through a link that others
// could have planted, is passed over for the private one under /var/tmp.
TEST_F(Recovery, OnlyAPrivateFolderTakesAJournal) {
  const std::string home = state_.Path() + "/home";
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  const TScopedVariable no_state("XDG_STATE_HOME", nullptr);
  const TScopedVariable home_variable("HOME", home.c_str());
  const std::string folder = home + "/.local/state/mapfix";
  const std::string fallback = "/var/tmp/mapfix-" + std::to_string(::geteuid());
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  const auto journal_in = [&](const std::string& where) {
    fw::TRewriteJournal journal(files_);
    EXPECT_EQ(WriteJournal(files_, journal, fd, status, New()),
              fw::TRewriteJournal::TBegun::kJournalled);
    const std::string mark = JournalMark(path_);
    const std::string name = mark.substr(mark.find(' ', 3) + 1, 16) + ".journal";
    struct stat found {};
    const bool there = ::lstat((where + "/" + name).c_str(), &found) == 0;
    EXPECT_TRUE(journal.Remove());
    return there;
  };
  EXPECT_TRUE(journal_in(folder));
  for (const char* made : {"/.local", "/.local/state", "/.local/state/mapfix"}) {
    EXPECT_EQ(StatusOf(home + made).st_mode & 07777, 0700u) << made;
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_TRUE(journal_in(fallback));
  EXPECT_EQ(StatusOf(fallback).st_mode & 07777, 0700u);
  // A link in a directory that everybody may write, to a private folder.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_EQ(::rename((home + "/.local").c_str(), (home + "/real").c_str()), 0);
  ASSERT_EQ(::symlink("real", (home + "/.local").c_str()), 0);
  EXPECT_TRUE(journal_in(folder));  // the home directory is the user's alone
  ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
  EXPECT_TRUE(journal_in(fallback));
  ::close(fd);
  EXPECT_TRUE(NoJournal());
}

// Each call of writing a journal made to fail: either it is begun whole, or
// nothing is left, neither journal nor mark.
TEST_F(Recovery, EveryFailingCallOfBeginningLeavesNothingOrAWholeJournal) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  std::vector<TSystemCall> log;
  ASSERT_NO_FATAL_FAILURE(CallsOfWritingAJournal(false, fd, status, log));
  ASSERT_TRUE(std::find(log.begin(), log.end(), TSystemCall::kMkdirAt) != log.end());
  ForEachCallInTurn(log, [&](const TCallInTurn<TSystemCall>& turn) {
    RemoveEmptiedJournals();
    ::rmdir(state_.Folder().c_str());
    const auto [begun, struck] =
        WriteJournalFailing(TFault{turn.call, turn.nth, EIO}, false, fd, status);
    if (begun == fw::TRewriteJournal::TBegun::kJournalled) {
      EXPECT_NE(JournalMark(path_), "");
      EXPECT_EQ(Finish(path_), "");  // the untouched file, finished
      EXPECT_EQ(ReadFileBytes(path_), New());
      WriteFileBytes(path_, Old());
    }
    EXPECT_TRUE(NoJournal());
    return struck;
  });
  ::close(fd);
}

// Each call of the finishing made to fail: it either finishes, or raises
// and leaves the mark and the journal, so that the next run does.
TEST_F(Recovery, EveryFailingCallOfFinishingLeavesItForTheNextRun) {
  const std::string mix = Mixed([](std::size_t u) { return u < 3; });
  LeaveJournal();
  Overwrite(path_, mix);
  std::vector<TSystemCall> log;
  {
    TFailingSystemCalls calls;
    ASSERT_EQ(FinishWith(fw::TFileSystem(calls, "mapfix"), path_), "");
    log = calls.Log();
  }
  ASSERT_EQ(ReadFileBytes(path_), New());
  ForEachCallInTurn(log, [&](const TCallInTurn<TSystemCall>& turn) {
    RemoveEmptiedJournals();
    Overwrite(path_, Old());
    LeaveJournal();
    Overwrite(path_, mix);
    std::string raised;
    bool struck = false;
    {
      TFailingSystemCalls calls(TFault{turn.call, turn.nth, EIO});
      raised = FinishWith(fw::TFileSystem(calls, "mapfix"), path_);
      struck = calls.Struck();
    }
    if (raised.empty()) {
      EXPECT_EQ(ReadFileBytes(path_), New());
    } else {
      EXPECT_NE(JournalMark(path_), "") << raised;
    }
    EXPECT_EQ(Finish(path_), "");
    EXPECT_EQ(ReadFileBytes(path_), New());
    EXPECT_TRUE(NoJournal());
    return struck;
  });
}

}  // namespace
}  // namespace mapfix_test
