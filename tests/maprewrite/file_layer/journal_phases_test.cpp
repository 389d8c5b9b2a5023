// What a crash leaves at each phase of the mark, and what the next load
// makes of it: a pending or done mark is only cleaned up after, an active
// one (and one of the older form) finishes the rewrite; alike where the
// file system keeps no marks and the note in the state folder holds it.
// And the road for a state folder that takes no unnamed file: the pending
// mark comes before the journal's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "calls_in_turn.h"
#include "failing_system_calls.h"
#include "journal_recovery.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/names/replacement_note_linux.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

void SetMark(const std::string& path, const std::string& mark) {
  ASSERT_EQ(::setxattr(path.c_str(), kMark, mark.data(), mark.size(), 0), 0);
}

// The words of the active mark the journal left: "v2 UID NAME active SUM
// FOLDER".
struct TActiveMark {
  std::string head;  // "v2 UID NAME"
  std::string sum;
  std::string folder;
};
TActiveMark Parsed(const std::string& mark) {
  const std::size_t phase = mark.find(" active ");
  const std::size_t sum = phase + 8;
  const std::size_t folder = mark.find(' ', sum);
  return {mark.substr(0, phase), mark.substr(sum, folder - sum), mark.substr(folder + 1)};
}

// Sets the mark wherever the file keeps it.
using TSetMark = std::function<void(const std::string& value)>;

struct TPhaseCase {
  const char* name;
  // Turns what LeaveJournal left into what the crash left.
  std::function<void(const std::string& path, const std::string& journal, const TActiveMark&,
                     const TSetMark&)>
      crash;
  std::function<std::string()> content_after;  // the file after the crash
  bool journal_stays = false;                  // a file that is not provably ours
};

void PrintTo(const TPhaseCase& c, std::ostream* out) { *out << c.name; }

// Where the file keeps its mark: on itself, or, on a file system that keeps
// no extended attributes, in its note in the state folder.
enum class TKept { kOnFile, kInNote };

class Phase : public Recovery, public ::testing::WithParamInterface<std::tuple<TPhaseCase, TKept>> {
 protected:
  void SetUp() override {
    Recovery::SetUp();
    if (InNote()) {
      no_marks_.KeepNoMarks();
      no_marks_.GiveHome(home_.Path());
    }
  }
  [[nodiscard]] bool InNote() const { return std::get<TKept>(GetParam()) == TKept::kInNote; }
  [[nodiscard]] const TPhaseCase& Case() const { return std::get<TPhaseCase>(GetParam()); }
  [[nodiscard]] const fw::TFileSystem& Files() const { return InNote() ? noted_files_ : files_; }

  // The note in the state folder; empty where there is none.
  [[nodiscard]] std::string Note() const {
    for (const std::string& name : state_.FolderEntries()) {
      if (name.ends_with(".rewriting")) return state_.Folder() + "/" + name;
    }
    return "";
  }
  // The mark, wherever it is kept; empty where there is none.
  [[nodiscard]] std::string Mark() const {
    if (!InNote()) return JournalMark(path_);
    const std::string note = Note();
    if (note.empty()) return "";
    const std::string text = ReadFileBytes(note);
    const std::size_t first = text.find('\n');
    const std::size_t last = text.rfind('\n');
    return text.substr(first + 1, last - first - 1);
  }
  // Sets the mark as the run would, in the note that the run left: the
  // file's identity, the mark, and the digits of the two.
  void Set(const std::string& value) const {
    if (!InNote()) {
      SetMark(path_, value);
      return;
    }
    const std::string note = Note();
    ASSERT_NE(note, "");
    const std::string text = ReadFileBytes(note);
    const std::string body = text.substr(0, text.find('\n')) + "\n" + value;
    WriteFileBytes(note, body + "\n" + fw::NoteDigits(body));
  }

  TFailingSystemCalls no_marks_;
  const fw::TFileSystem noted_files_{no_marks_, "mapfix"};
};

// The load takes away all that the crash left, through either name, and
// the file is finished or as it was: never a journal or a mark left.
TEST_P(Phase, LeavesNothingForTheNextRun) {
  for (const std::string& name : {path_, alias_}) {
    SCOPED_TRACE(name);
    RemoveEmptiedJournals();
    Overwrite(path_, Old());
    LeaveJournalWith(Files());
    ASSERT_NE(Mark(), "");
    ASSERT_NE(Journal(), "");
    ASSERT_EQ(state_.FolderEntries().size(), InNote() ? 2u : 1u);
    EXPECT_EQ(JournalMark(path_) == "", InNote());
    const std::string journal = Journal();
    Case().crash(path_, journal, Parsed(Mark()), [this](const std::string& value) { Set(value); });
    EXPECT_EQ(FinishWith(Files(), name), "");
    EXPECT_EQ(Mark(), "");
    EXPECT_EQ(ReadFileBytes(path_), Case().content_after());
    if (Case().journal_stays) {
      EXPECT_EQ(state_.FolderEntries().size(), 1u);
      ::unlink((path_ + ".second").c_str());
    } else {
      EXPECT_EQ(state_.FolderEntries(), std::vector<std::string>{});
    }
    // A second look finds nothing to do.
    EXPECT_EQ(FinishWith(Files(), name), "");
    EXPECT_EQ(ReadFileBytes(path_), Case().content_after());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Marks, Phase,
    ::testing::Combine(
        ::testing::Values(
            // Before the first old byte is overwritten, with or without the
            // journal's name on disk.
            TPhaseCase{"PendingWithItsJournal",
                       [](const std::string&, const std::string&, const TActiveMark& m,
                          const TSetMark& set_mark) { set_mark(m.head + " pending " + m.folder); },
                       Old},
            TPhaseCase{"PendingWithoutItsJournal",
                       [](const std::string&, const std::string& journal, const TActiveMark& m,
                          const TSetMark& set_mark) {
                         ASSERT_EQ(::unlink(journal.c_str()), 0);
                         set_mark(m.head + " pending " + m.folder);
                       },
                       Old},
            TPhaseCase{"PendingInAFolderThatIsGone",
                       [](const std::string&, const std::string&, const TActiveMark& m,
                          const TSetMark& set_mark) {
                         set_mark(m.head + " pending " + m.folder + "/gone");
                       },
                       Old, true},
            // Someone gave the journal a second name: not provably ours, so it
            // stays; the mark goes, since nothing was overwritten.
            TPhaseCase{"PendingWithAJournalOfTwoNames",
                       [](const std::string& path, const std::string& journal, const TActiveMark& m,
                          const TSetMark& set_mark) {
                         ASSERT_EQ(::link(journal.c_str(), (path + ".second").c_str()), 0);
                         set_mark(m.head + " pending " + m.folder);
                       },
                       Old, true},
            // Once the file was whole and new.
            TPhaseCase{"DoneWithItsJournal",
                       [](const std::string& path, const std::string&, const TActiveMark& m,
                          const TSetMark& set_mark) {
                         Overwrite(path, New());
                         set_mark(m.head + " done " + m.folder);
                       },
                       New},
            TPhaseCase{"DoneWithoutItsJournal",
                       [](const std::string& path, const std::string& journal, const TActiveMark& m,
                          const TSetMark& set_mark) {
                         Overwrite(path, New());
                         ASSERT_EQ(::unlink(journal.c_str()), 0);
                         set_mark(m.head + " done " + m.folder);
                       },
                       New},
            // The previous release's mark, which names no folder: a mix is
            // finished from the journal in the state folder.
            TPhaseCase{"ActiveOfTheOlderForm",
                       [](const std::string& path, const std::string&, const TActiveMark& m,
                          const TSetMark& set_mark) {
                         Overwrite(path, Mixed([](std::size_t u) { return u % 2 == 0; }));
                         set_mark("v1" + m.head.substr(2) + " " + m.sum);
                       },
                       New}),
        ::testing::Values(TKept::kOnFile, TKept::kInNote)),
    [](const ::testing::TestParamInfo<std::tuple<TPhaseCase, TKept>>& param) {
      return std::string(std::get<TPhaseCase>(param.param).name) +
             (std::get<TKept>(param.param) == TKept::kInNote ? "InANote" : "");
    });

// Where the state folder takes no unnamed file, the journal is named from
// the start, and the pending mark is on disk before the name is made: the
// one that leads a later run to it.
TEST_F(Recovery, WithoutUnnamedFilesThePendingMarkComesBeforeTheName) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  TFailingSystemCalls calls;
  calls.RefuseUnnamedFiles();
  const fw::TFileSystem files(calls, "mapfix");
  {
    fw::TRewriteJournal journal(files);
    ASSERT_EQ(*journal.Begin(fd, status), fw::TRewriteJournal::TBegun::kJournalled);
    const std::vector<TSystemCall> log = calls.Log();
    const auto mark = std::find(log.begin(), log.end(), TSystemCall::kFsetxattr);
    const auto flushed = std::find(mark, log.end(), TSystemCall::kFsync);
    ASSERT_NE(flushed, log.end());
    EXPECT_LT(flushed, std::find(mark, log.end(), TSystemCall::kOpenAt));
    EXPECT_NE(JournalMark(path_).find(" pending /"), std::string::npos);
    EXPECT_EQ(state_.FolderEntries().size(), 1u);
    // A run that holds its journal is never cleaned up after.
    EXPECT_EQ(Finish(alias_), "EFOpenError");
    EXPECT_EQ(state_.FolderEntries().size(), 1u);
  }
  // Given up before the seal: both go with the object.
  EXPECT_TRUE(NoJournal());
  EXPECT_EQ(state_.FolderEntries(), std::vector<std::string>{});
  {
    fw::TRewriteJournal journal(files);
    ASSERT_EQ(WriteJournal(files, journal, fd, status, New()),
              fw::TRewriteJournal::TBegun::kJournalled);
  }
  ::close(fd);
  EXPECT_NE(JournalMark(path_).find(" active "), std::string::npos);
  EXPECT_EQ(Finish(alias_), "");
  EXPECT_EQ(ReadFileBytes(path_), New());
  EXPECT_TRUE(NoJournal());
  EXPECT_EQ(state_.FolderEntries(), std::vector<std::string>{});
}

// A note that is not provably the run's for this very file is never acted
// on: the file, a mix, stays as it is, and a rewrite does not go over it.
// One whose digits do not match its text, which a crash cutting a note
// short leaves, is taken away: a note is only ever written while the file
// holds one whole content. Only by a run that holds the file's lock,
// though: while another holds it, the note may be that run's own.
struct TForeignNote {
  const char* name;
  // Turns the active note the journal left into what lies there.
  std::function<void(const std::string& note)> make;
  bool stays;
};

void PrintTo(const TForeignNote& c, std::ostream* out) { *out << c.name; }

class ForeignNote : public Recovery, public ::testing::WithParamInterface<TForeignNote> {
 protected:
  void SetUp() override {
    Recovery::SetUp();
    no_marks_.KeepNoMarks();
    no_marks_.GiveHome(home_.Path());
  }
  [[nodiscard]] std::string Note() const {
    for (const std::string& name : state_.FolderEntries()) {
      if (name.ends_with(".rewriting")) return state_.Folder() + "/" + name;
    }
    return "";
  }

  TFailingSystemCalls no_marks_;
  const fw::TFileSystem noted_{no_marks_, "mapfix"};
};

TEST_P(ForeignNote, IsNeverActedOn) {
  LeaveJournalWith(noted_);
  const std::string note = Note();
  ASSERT_NE(note, "");
  const std::string mix = Mixed([](std::size_t u) { return u % 2 == 1; });
  Overwrite(path_, mix);
  GetParam().make(note);
  const std::string left = ReadFileBytes(note);
  {
    const int holder = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(FinishWith(noted_, alias_), "");
    ::close(holder);
    EXPECT_EQ(Note(), note);
    EXPECT_EQ(ReadFileBytes(note), left);
  }
  EXPECT_EQ(FinishWith(noted_, alias_), "");
  EXPECT_EQ(ReadFileBytes(path_), mix);
  EXPECT_EQ(Note() == note && ReadFileBytes(note) == left, GetParam().stays);
  if (GetParam().stays) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    {
      fw::TRewriteJournal journal(noted_);
      EXPECT_EQ(WriteJournal(noted_, journal, fd, status, New()), std::nullopt);
    }
    ::close(fd);
    EXPECT_EQ(ReadFileBytes(path_), mix);
    EXPECT_EQ(ReadFileBytes(note), left);
  }
}

// The note's text with its first line, the file's identity, in place of
// the one it has, and digits that match.
std::string WithIdentity(const std::string& text, const std::string& identity) {
  const std::string body =
      identity + text.substr(text.find('\n'), text.rfind('\n') - text.find('\n'));
  return body + "\n" + fw::NoteDigits(body);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, ForeignNote,
    ::testing::Values(
        TForeignNote{"Empty", [](const std::string& note) { WriteFileBytes(note, ""); }, false},
        TForeignNote{"CutShort",
                     [](const std::string& note) {
                       const std::string text = ReadFileBytes(note);
                       WriteFileBytes(note, text.substr(0, text.size() / 2));
                     },
                     false},
        TForeignNote{"WithDigitsOfAnotherText",
                     [](const std::string& note) {
                       std::string text = ReadFileBytes(note);
                       text.replace(text.find(" active "), 8, " done   ");
                       WriteFileBytes(note, text);
                     },
                     false},
        // Someone gave it a second name: it could be reached, and changed,
        // by another way.
        TForeignNote{"OfTwoNames",
                     [](const std::string& note) {
                       ASSERT_EQ(::link(note.c_str(), (note + ".second").c_str()), 0);
                     },
                     true},
        // The same digits for another file: left to it.
        TForeignNote{"OfAnotherFile",
                     [](const std::string& note) {
                       WriteFileBytes(note, WithIdentity(ReadFileBytes(note), "1 2"));
                     },
                     true}),
    [](const ::testing::TestParamInfo<TForeignNote>& param) {
      return std::string(param.param.name);
    });

// What the journal's folder and the file's file system lack.
struct TJournalRoad {
  const char* name;
  bool unnamed_files;  // the folder takes O_TMPFILE
  bool marks;          // the file keeps extended attributes; else a note
};

void PrintTo(const TJournalRoad& road, std::ostream* out) { *out << road.name; }

class FailingCall : public Recovery, public ::testing::WithParamInterface<TJournalRoad> {
 protected:
  // Calls as the road's file systems give them, with the fault, if any.
  [[nodiscard]] std::unique_ptr<TFailingSystemCalls> Calls(
      std::optional<TFault> fault = std::nullopt) const {
    auto calls = std::make_unique<TFailingSystemCalls>(fault);
    if (!GetParam().unnamed_files) calls->RefuseUnnamedFiles();
    if (!GetParam().marks) {
      calls->KeepNoMarks();
      calls->GiveHome(home_.Path());
    }
    return calls;
  }
};

// Each call of a journal's making and sealing made to fail, the mark's or
// the note's among them (a shortage included): either it is sealed whole
// and the next load finishes from it, or neither the journal nor the mark
// or note is left, and the file is untouched.
TEST_P(FailingCall, LeavesNothingOrAWholeJournal) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  std::vector<TSystemCall> log;
  {
    const std::unique_ptr<TFailingSystemCalls> calls = Calls();
    const fw::TFileSystem files(*calls, "mapfix");
    fw::TRewriteJournal journal(files);
    ASSERT_EQ(WriteJournal(files, journal, fd, status, New()),
              fw::TRewriteJournal::TBegun::kJournalled);
    log = calls->Log();
    EXPECT_TRUE(journal.Remove());
  }
  ForEachCallInTurn(log, [&](const TCallInTurn<TSystemCall>& turn) {
    bool struck = true;
    for (const int error : {EIO, EMFILE}) {
      // From where the clean run began: without the folder it made.
      RemoveEmptiedJournals();
      ::rmdir(state_.Folder().c_str());
      std::optional<fw::TRewriteJournal::TBegun> begun;
      {
        const std::unique_ptr<TFailingSystemCalls> calls =
            Calls(TFault{turn.call, turn.nth, error});
        const fw::TFileSystem files(*calls, "mapfix");
        {
          fw::TRewriteJournal journal(files);  // left as a kill would leave it
          begun = WriteJournal(files, journal, fd, status, New());
        }
        struck = struck && calls->Struck();
      }
      EXPECT_NE(begun, fw::TRewriteJournal::TBegun::kNoPlace);
      if (begun == fw::TRewriteJournal::TBegun::kJournalled) {
        const std::unique_ptr<TFailingSystemCalls> calls = Calls();
        EXPECT_EQ(FinishWith(fw::TFileSystem(*calls, "mapfix"), path_), "");
        EXPECT_EQ(ReadFileBytes(path_), New());
        WriteFileBytes(path_, Old());
      }
      EXPECT_EQ(ReadFileBytes(path_), Old());
      EXPECT_TRUE(NoJournal());
    }
    return struck;
  });
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Roads, FailingCall,
                         ::testing::Values(TJournalRoad{"WithoutUnnamedFiles", false, true},
                                           TJournalRoad{"WithoutMarks", true, false},
                                           TJournalRoad{"WithoutEither", false, false}),
                         [](const ::testing::TestParamInfo<TJournalRoad>& param) {
                           return std::string(param.param.name);
                         });

// Anyone who may write another file can give it a pending or done mark
// that names this file's journal: cleaning that file up takes only its
// own mark away, and this file is still finished from its journal.
TEST_F(Recovery, AMarkNamingAnotherFilesJournalRemovesNothingOfIt) {
  LeaveJournal();
  const std::string mix = Mixed([](std::size_t u) { return u < 2; });
  Overwrite(path_, mix);
  const TActiveMark active = Parsed(JournalMark(path_));
  const std::string other = scratch_.File("b/other");
  WriteFileBytes(other, Old());
  for (const char* phase : {" pending ", " done "}) {
    SCOPED_TRACE(phase);
    SetMark(other, active.head + phase + active.folder);
    EXPECT_EQ(Finish(other), "");
    EXPECT_EQ(JournalMark(other), "");
    EXPECT_EQ(ReadFileBytes(other), Old());
    EXPECT_EQ(state_.FolderEntries().size(), 1u);
  }
  ::unlink(other.c_str());
  EXPECT_EQ(Finish(alias_), "");
  EXPECT_EQ(ReadFileBytes(path_), New());
  EXPECT_TRUE(NoJournal());
}

}  // namespace
}  // namespace mapfix_test
