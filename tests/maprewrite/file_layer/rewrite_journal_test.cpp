// A rewrite in place cut short after its journal was flushed and the file
// marked: the next load, through any name of the file, finishes it when the
// file is still in a state the rewrite left, and otherwise leaves the file,
// its mark and the journal alone. Only a journal that the mark names, of
// this user, in a private folder, is ever applied.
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
#include <vector>

#include "failing_system_calls.h"
#include "file_error_display.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/rewrite_journal.h"
#include "maprewrite/file_layer/state_folder.h"
#include "shell/error_classes.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

using fw::TSystemCall;
constexpr const char* kMark = "user.mapfix.journal";
constexpr std::size_t kUnit = fw::kJournalUnit;

// Several units, with lines that grow.
const std::string& Old() {
  static const std::string text = LoneLfMapLines(5 * kUnit + 77);
  return text;
}
const std::string& New() {
  static const std::string text = Rewritten(Old());
  return text;
}
// The old content extended with zeros to the new size, as the rewrite
// leaves it before the first old byte is overwritten.
std::string Extended() { return Old() + std::string(New().size() - Old().size(), '\0'); }
// Extended, with the units for which pick says so in their new form.
std::string Mixed(const std::function<bool(std::size_t unit)>& pick) {
  std::string text = Extended();
  for (std::size_t at = 0; at < text.size(); at += kUnit) {
    if (pick(at / kUnit)) text.replace(at, std::min(kUnit, text.size() - at), New(), at, kUnit);
  }
  return text;
}

// Overwrites the file's bytes in place, so that it keeps its inode and mark.
void Overwrite(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Begins the journal of a rewrite of the file open at fd, which holds its
// old content, to new_content, writes that content into it and seals it.
// The journal writes through files, as the test does here.
fw::TRewriteJournal::TBegun WriteJournal(const fw::TFileSystem& files, fw::TRewriteJournal& journal,
                                         int fd, const struct stat& status,
                                         const std::string& new_content) {
  const fw::TRewriteJournal::TBegun begun = journal.Begin(fd, status);
  if (begun != fw::TRewriteJournal::TBegun::kJournalled) return begun;
  if (!fw::WriteFullyAt(files.Calls(), journal.Fd(), new_content,
                        fw::TRewriteJournal::kContentOffset)) {
    return fw::TRewriteJournal::TBegun::kFailed;
  }
  try {
    return journal.Seal(new_content.size());
  } catch (const fw::EReadError&) {
    return fw::TRewriteJournal::TBegun::kFailed;  // the file or the journal could not be read back
  }
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(path_, Old());
    ASSERT_EQ(::mkdir(scratch_.File("b").c_str(), 0700), 0);
    ASSERT_EQ(::link(path_.c_str(), alias_.c_str()), 0);
  }

  // What a kill right after the file was marked leaves: the journal of the
  // rewrite of the old content to the new.
  void LeaveJournal() {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    {
      fw::TRewriteJournal journal(files_);
      ASSERT_EQ(WriteJournal(files_, journal, fd, status, New()),
                fw::TRewriteJournal::TBegun::kJournalled);
    }
    ::close(fd);
    ASSERT_NE(JournalMark(path_), "");
    ASSERT_EQ(state_.FolderEntries().size(), 1u);
  }

  [[nodiscard]] std::string Journal() const {
    const std::vector<std::string> entries = state_.FolderEntries();
    return entries.size() == 1 ? state_.Folder() + "/" + entries[0] : "";
  }

  // No mark, and no journal with anything in it: one that could not be
  // removed is emptied, and no mark names it.
  [[nodiscard]] bool NoJournal() const {
    for (const std::string& name : state_.FolderEntries()) {
      if (!ReadFileBytes(state_.Folder() + "/" + name).empty()) return false;
    }
    return JournalMark(path_).empty() && scratch_.Entries() == std::vector<std::string>{"b", "map"};
  }

  void RemoveEmptiedJournals() const {
    for (const std::string& name : state_.FolderEntries()) {
      ::unlink((state_.Folder() + "/" + name).c_str());
    }
  }

  // The outcome: empty when finishing raised nothing.
  [[nodiscard]] std::string Finish(const std::string& path) const {
    return FinishWith(files_, path);
  }
  static std::string FinishWith(const fw::TFileSystem& files, const std::string& path) {
    try {
      fw::FinishInterruptedRewrite(files, path);
    } catch (const fw::Exception& error) {
      return std::string(error.ClassName());
    }
    return "";
  }

  TStateHome state_;
  const fw::TFileSystem files_{fw::SystemsOwnCalls(), "mapfix"};
  TScratchDir scratch_;
  std::string path_ = scratch_.File("map");
  std::string alias_ = scratch_.File("b/alias");
};

// What the kill left in the file, and through which name the next run goes.
struct TLeftCase {
  const char* name;
  std::function<std::string()> content;
};

void PrintTo(const TLeftCase& c, std::ostream* out) { *out << c.name; }

class Interrupted : public Recovery,
                    public ::testing::WithParamInterface<std::tuple<TLeftCase, bool>> {};

TEST_P(Interrupted, IsFinishedByTheNextLoadThroughAnyName) {
  const auto& [left, through_alias] = GetParam();
  LeaveJournal();
  Overwrite(path_, left.content());
  EXPECT_EQ(Finish(through_alias ? alias_ : path_), "");
  EXPECT_EQ(ReadFileBytes(path_), New());
  EXPECT_TRUE(NoJournal());
  // Nothing more to do the next time, nor through the other name.
  Overwrite(path_, "edited since\r\n");
  EXPECT_EQ(Finish(path_), "");
  EXPECT_EQ(Finish(alias_), "");
  EXPECT_EQ(ReadFileBytes(path_), "edited since\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Interrupted,
    ::testing::Combine(
        ::testing::Values(TLeftCase{"Untouched", [] { return Old(); }},
                          TLeftCase{"Extended", [] { return Extended(); }},
                          TLeftCase{"HalfOverwritten",
                                    [] { return Mixed([](std::size_t u) { return u < 3; }); }},
                          // A power cut may keep any units of the overwrite, in any order.
                          TLeftCase{"EveryOtherUnit",
                                    [] { return Mixed([](std::size_t u) { return u % 2 == 1; }); }},
                          TLeftCase{"Overwritten", [] { return New(); }}),
        ::testing::Bool()),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "ThroughAnotherName" : "");
    });

// The file was changed after the kill: a journal never undoes that. The
// file, its mark and the journal stay as they are, for the user to judge.
class ChangedSince : public Recovery, public ::testing::WithParamInterface<TLeftCase> {};

TEST_P(ChangedSince, IsLeftAloneWithItsJournal) {
  LeaveJournal();
  const std::string left = GetParam().content();
  Overwrite(path_, left);
  const std::string journal = ReadFileBytes(Journal());
  EXPECT_EQ(Finish(alias_), "EFCreateError");
  EXPECT_EQ(ReadFileBytes(path_), left);
  EXPECT_NE(JournalMark(path_), "");
  EXPECT_EQ(ReadFileBytes(Journal()), journal);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedSince,
    ::testing::Values(TLeftCase{"LineAppended", [] { return Old() + "line\n"; }},
                      TLeftCase{"AppendedToTheMix",
                                [] { return Mixed([](std::size_t u) { return u < 2; }) + "x"; }},
                      TLeftCase{"AnOldUnitEdited",
                                [] {
                                  std::string text = Mixed([](std::size_t u) { return u < 2; });
                                  text[4 * kUnit + 3] = 'Z';
                                  return text;
                                }},
                      TLeftCase{"TheNewContentEdited",
                                [] {
                                  std::string text = New();
                                  text[10] = 'Z';
                                  return text;
                                }},
                      TLeftCase{"Emptied", [] { return std::string(); }}),
    [](const ::testing::TestParamInfo<TLeftCase>& param) { return std::string(param.param.name); });

// Only the journal the mark names, whole, of this user, in a private folder
// and with no other name, is applied; anything else stops the load with
// the file as it is.
struct TTrustCase {
  const char* name;
  std::function<void(const std::string& path, const std::string& journal,
                     const std::string& folder)>
      plant;
};

void PrintTo(const TTrustCase& c, std::ostream* out) { *out << c.name; }

class Untrusted : public Recovery, public ::testing::WithParamInterface<TTrustCase> {};

TEST_P(Untrusted, IsNeverApplied) {
  LeaveJournal();
  const std::string mix = Mixed([](std::size_t u) { return u < 2; });
  Overwrite(path_, mix);
  GetParam().plant(path_, Journal(), state_.Folder());
  EXPECT_EQ(Finish(path_), "EFCreateError");
  EXPECT_EQ(ReadFileBytes(path_), mix);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, Untrusted,
    ::testing::Values(
        TTrustCase{"JournalMissing",
                   [](const std::string&, const std::string& journal, const std::string&) {
                     ASSERT_EQ(::unlink(journal.c_str()), 0);
                   }},
        TTrustCase{"JournalByteChanged",
                   [](const std::string&, const std::string& journal, const std::string&) {
                     std::string bytes = ReadFileBytes(journal);
                     bytes[200] = static_cast<char>(bytes[200] ^ 0x40);
                     WriteFileBytes(journal, bytes);
                   }},
        TTrustCase{"JournalCut",
                   [](const std::string&, const std::string& journal, const std::string&) {
                     ASSERT_EQ(::truncate(journal.c_str(), 100), 0);
                   }},
        TTrustCase{"JournalWithASecondName",
                   [](const std::string& path, const std::string& journal, const std::string&) {
                     ASSERT_EQ(::link(journal.c_str(), (path + ".elsewhere").c_str()), 0);
                   }},
        TTrustCase{"FolderWritableByOthers",
                   [](const std::string&, const std::string&, const std::string& folder) {
                     ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
                   }},
        TTrustCase{"MarkOfAnotherUser",
                   [](const std::string& path, const std::string&, const std::string&) {
                     std::string mark = JournalMark(path);
                     const std::size_t blank = mark.find(' ', 3);
                     mark.replace(3, blank - 3, std::to_string(::geteuid() + 1));
                     ASSERT_EQ(::setxattr(path.c_str(), kMark, mark.data(), mark.size(), 0), 0);
                   }},
        TTrustCase{"MarkNamingAnotherJournal",
                   [](const std::string& path, const std::string&, const std::string&) {
                     std::string mark = JournalMark(path);
                     const std::size_t name = mark.find(' ', 3) + 1;
                     mark.replace(name, 16, "0123456789abcdef");
                     ASSERT_EQ(::setxattr(path.c_str(), kMark, mark.data(), mark.size(), 0), 0);
                   }},
        // cp --preserve=xattr of a file in the middle of its rewrite.
        TTrustCase{"MarkCopiedToAnotherFile",
                   [](const std::string& path, const std::string&, const std::string&) {
                     const std::string mark = JournalMark(path);
                     const std::string mix = ReadFileBytes(path);
                     ASSERT_EQ(::unlink(path.c_str()), 0);
                     WriteFileBytes(path, mix);
                     ASSERT_EQ(::setxattr(path.c_str(), kMark, mark.data(), mark.size(), 0), 0);
                   }}),
    [](const ::testing::TestParamInfo<TTrustCase>& param) {
      return std::string(param.param.name);
    });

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
  {
    TFailingSystemCalls calls;
    const fw::TFileSystem files(calls, "mapfix");
    fw::TRewriteJournal journal(files);
    ASSERT_EQ(WriteJournal(files, journal, fd, status, New()),
              fw::TRewriteJournal::TBegun::kJournalled);
    log = calls.Log();
    EXPECT_TRUE(journal.Remove());
  }
  ASSERT_TRUE(std::find(log.begin(), log.end(), TSystemCall::kMkdirAt) != log.end());
  std::vector<int> seen(fw::kSystemCallKinds, 0);
  for (const TSystemCall call : log) {
    const int nth = ++seen[static_cast<std::size_t>(call)];
    SCOPED_TRACE(std::string(fw::SystemCallName(call)) + " #" + std::to_string(nth));
    RemoveEmptiedJournals();
    ::rmdir(state_.Folder().c_str());
    fw::TRewriteJournal::TBegun begun{};
    {
      TFailingSystemCalls calls(TFault{call, nth, EIO});
      const fw::TFileSystem files(calls, "mapfix");
      fw::TRewriteJournal journal(files);  // left as a kill would leave it
      begun = WriteJournal(files, journal, fd, status, New());
    }
    if (begun == fw::TRewriteJournal::TBegun::kJournalled) {
      EXPECT_NE(JournalMark(path_), "");
      EXPECT_EQ(Finish(path_), "");  // the untouched file, finished
      EXPECT_EQ(ReadFileBytes(path_), New());
      WriteFileBytes(path_, Old());
    }
    EXPECT_TRUE(NoJournal());
  }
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
  std::vector<int> seen(fw::kSystemCallKinds, 0);
  for (const TSystemCall call : log) {
    const int nth = ++seen[static_cast<std::size_t>(call)];
    SCOPED_TRACE(std::string(fw::SystemCallName(call)) + " #" + std::to_string(nth));
    RemoveEmptiedJournals();
    Overwrite(path_, Old());
    LeaveJournal();
    Overwrite(path_, mix);
    std::string raised;
    {
      TFailingSystemCalls calls(TFault{call, nth, EIO});
      raised = FinishWith(fw::TFileSystem(calls, "mapfix"), path_);
    }
    if (raised.empty()) {
      EXPECT_EQ(ReadFileBytes(path_), New());
    } else {
      EXPECT_NE(JournalMark(path_), "") << raised;
    }
    EXPECT_EQ(Finish(path_), "");
    EXPECT_EQ(ReadFileBytes(path_), New());
    EXPECT_TRUE(NoJournal());
  }
}

}  // namespace
}  // namespace mapfix_test
