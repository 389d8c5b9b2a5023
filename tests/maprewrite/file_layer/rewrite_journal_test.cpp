// A rewrite in place cut short after its journal was flushed: whatever the
// kill left in the file, the next load finishes it from the journal and
// takes the journal away; a journal that was never completed is removed and
// the file left alone; one that is not this file's is not touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "failing_system_calls.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/file_replacement.h"
#include "maprewrite/file_layer/rewrite_journal.h"
#include "maprewrite/file_layer/state_folder.h"
#include "shell/error_classes.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

using fw::TSystemCall;

const std::string kOld = "first\x1bline\nsecond line\n\nlast";
const std::string kNew = "first,line\r\nsecond line\r\n\r\nlast\r\n";
// The header of a journal: a magic, ten 64-bit fields.
constexpr std::size_t kHeaderSize = 8 + 10 * 8;

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::SetStateFolderName("mapfix");
    WriteFileBytes(path_, kOld);
    ASSERT_EQ(::link(path_.c_str(), scratch_.File("link").c_str()), 0);
  }

  // What a kill right after the journal was flushed leaves: the journal of
  // the rewrite to kNew, beside the file or in the state folder.
  void LeaveJournal(bool beside) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    const int dir = ::open(scratch_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(dir, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    {
      fw::TRewriteJournal journal;
      const fw::TJournalPlace place = beside ? fw::TJournalPlace{dir, "map"} : fw::TJournalPlace{};
      ASSERT_TRUE(journal.Begin(fd, status, place, kNew));
    }
    ::close(dir);
    ::close(fd);
    ASSERT_TRUE(Exists(Journal(beside)));
  }

  [[nodiscard]] std::string Journal(bool beside) const {
    return beside ? scratch_.File(".map.journal")
                  : state_.Folder() + "/" + fw::JournalNameForInode(StatusOf(path_));
  }

  [[nodiscard]] bool NoJournal() const {
    return scratch_.Entries() == std::vector<std::string>{"link", "map"} &&
           state_.FolderEntries().empty();
  }

  // The outcome: empty when finishing raised nothing.
  std::string Finish(const std::string& path) {
    try {
      fw::FinishInterruptedRewrite(path);
    } catch (const fw::Exception& error) {
      return std::string(error.ClassName());
    }
    return "";
  }

  TStateHome state_;
  TScratchDir scratch_;
  std::string path_ = scratch_.File("map");
};

// What the kill left in the file.
struct TLeftCase {
  const char* name;
  std::string content;
};

void PrintTo(const TLeftCase& c, std::ostream* out) { *out << c.name; }

class Interrupted : public Recovery,
                    public ::testing::WithParamInterface<std::tuple<TLeftCase, bool>> {};

TEST_P(Interrupted, IsFinishedByTheNextLoadFromAnyName) {
  const auto& [left, beside] = GetParam();
  LeaveJournal(beside);
  WriteFileBytes(path_, left.content);
  // The state folder is found from any name of the file; beside the file,
  // from the name the rewrite was given.
  EXPECT_EQ(Finish(beside ? path_ : scratch_.File("link")), "");
  EXPECT_EQ(ReadFileBytes(path_), kNew);
  EXPECT_TRUE(NoJournal());
  // Nothing more to do the next time.
  EXPECT_EQ(Finish(path_), "");
  EXPECT_EQ(ReadFileBytes(path_), kNew);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Interrupted,
    ::testing::Combine(
        ::testing::Values(TLeftCase{"Untouched", kOld},
                          TLeftCase{"TailWritten", kOld + kNew.substr(kOld.size())},
                          TLeftCase{"HalfOverwritten", kNew.substr(0, 12) + kOld.substr(12)},
                          TLeftCase{"Overwritten", kNew}),
        ::testing::Bool()),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "Beside" : "InTheStateFolder");
    });

// A journal that its writer never completed: cut at some length, or with a
// byte that never reached the disk. Its writer never began the overwrite.
struct TTornCase {
  const char* name;
  std::size_t length;             // cut to this length
  std::optional<std::size_t> at;  // or this byte changed
};

void PrintTo(const TTornCase& c, std::ostream* out) { *out << c.name; }

class Torn : public Recovery, public ::testing::WithParamInterface<TTornCase> {};

TEST_P(Torn, IsRemovedAndTheFileLeftAlone) {
  const TTornCase& c = GetParam();
  LeaveJournal(true);
  const std::string journal = Journal(true);
  std::string bytes = ReadFileBytes(journal);
  if (c.at) {
    bytes[*c.at] = static_cast<char>(bytes[*c.at] ^ 0x40);
  } else {
    bytes.resize(c.length);
  }
  WriteFileBytes(journal, bytes);
  EXPECT_EQ(Finish(path_), "");
  EXPECT_EQ(ReadFileBytes(path_), kOld);
  EXPECT_TRUE(NoJournal());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, Torn,
    ::testing::Values(TTornCase{"Empty", 0, {}}, TTornCase{"InTheMagic", 3, {}},
                      TTornCase{"InTheHeader", 40, {}}, TTornCase{"NoContent", kHeaderSize, {}},
                      TTornCase{"LastByteMissing", kHeaderSize + kNew.size() - 1, {}},
                      TTornCase{"HeaderByteChanged", 0, 20},
                      TTornCase{"ContentByteChanged", 0, kHeaderSize + 5}),
    [](const ::testing::TestParamInfo<TTornCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(Recovery, AJournalOfAFileReplacedSinceIsLeftAlone) {
  LeaveJournal(true);
  const std::string other = scratch_.File("other");
  WriteFileBytes(other, "edited\r\n");
  ASSERT_EQ(::rename(other.c_str(), path_.c_str()), 0);
  EXPECT_EQ(Finish(path_), "");
  EXPECT_EQ(ReadFileBytes(path_), "edited\r\n");
  EXPECT_TRUE(Exists(Journal(true)));
}

TEST_F(Recovery, AFileThatIsNotAJournalIsLeftAlone) {
  WriteFileBytes(scratch_.File(".map.journal"), "notes of my own");
  EXPECT_EQ(Finish(path_), "");
  EXPECT_EQ(ReadFileBytes(path_), kOld);
  EXPECT_EQ(ReadFileBytes(scratch_.File(".map.journal")), "notes of my own");
}

TEST_F(Recovery, AJournalOfAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the journal away";
  LeaveJournal(true);
  ASSERT_EQ(::chown(Journal(true).c_str(), 65534, 65534), 0);
  EXPECT_EQ(Finish(path_), "");
  EXPECT_EQ(ReadFileBytes(path_), kOld);
  EXPECT_TRUE(Exists(Journal(true)));
}

// Another process holds the file: it may be the writer itself, so nothing
// is judged until it lets go.
TEST_F(Recovery, WaitsForALockOnTheFile) {
  LeaveJournal(true);
  const int holder = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  EXPECT_EQ(Finish(path_), "EFOpenError");
  EXPECT_EQ(ReadFileBytes(path_), kOld);
  EXPECT_TRUE(Exists(Journal(true)));
  ::close(holder);
  EXPECT_EQ(Finish(path_), "");
  EXPECT_EQ(ReadFileBytes(path_), kNew);
  EXPECT_TRUE(NoJournal());
}

// A journal that could not be taken away is emptied, and then removed by
// the next run without being applied.
TEST_F(Recovery, AJournalEmptiedByItsWriterIsOnlyRemoved) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  const int dir = ::open(scratch_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  {
    fw::TRewriteJournal journal;
    ASSERT_TRUE(journal.Begin(fd, status, fw::TJournalPlace{dir, "map"}, kNew));
    const TFailingSystemCalls calls(TFault{TSystemCall::kUnlinkAt, 1});
    EXPECT_TRUE(journal.Remove());
  }
  ::close(dir);
  ::close(fd);
  EXPECT_EQ(ReadFileBytes(Journal(true)), "");
  WriteFileBytes(path_, "edited meanwhile\r\n");
  EXPECT_EQ(Finish(path_), "");
  EXPECT_EQ(ReadFileBytes(path_), "edited meanwhile\r\n");
  EXPECT_TRUE(NoJournal());
}

// Where the file's directory takes no journal: the state folder is made,
// private to the user; a folder that others may write is not trusted.
TEST_F(Recovery, TheStateFolderIsMadePrivateAndOnlyAPrivateOneIsUsed) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  {
    fw::TRewriteJournal journal;
    ASSERT_TRUE(journal.Begin(fd, status, fw::TJournalPlace{}, kNew));
    EXPECT_EQ(StatusOf(state_.Folder()).st_mode & 07777, 0700u);
    EXPECT_EQ(state_.FolderEntries(), std::vector<std::string>{fw::JournalNameForInode(status)});
    EXPECT_TRUE(journal.Remove());
  }
  EXPECT_TRUE(NoJournal());
  ASSERT_EQ(::chmod(state_.Folder().c_str(), 0777), 0);
  {
    fw::TRewriteJournal journal;
    EXPECT_FALSE(journal.Begin(fd, status, fw::TJournalPlace{}, kNew));
  }
  EXPECT_TRUE(state_.FolderEntries().empty());
  ::close(fd);
}

// Each call of writing a journal into the state folder made to fail: no
// journal is begun, and none is left; or it is begun whole.
TEST_F(Recovery, EveryFailingCallOfAJournalInTheStateFolderLeavesNone) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  std::vector<TSystemCall> log;
  {
    const TFailingSystemCalls calls;
    fw::TRewriteJournal journal;
    ASSERT_TRUE(journal.Begin(fd, status, fw::TJournalPlace{}, kNew));
    log = calls.Log();
    EXPECT_TRUE(journal.Remove());
  }
  ASSERT_TRUE(std::find(log.begin(), log.end(), TSystemCall::kMkdirAt) != log.end());
  std::vector<int> seen(fw::kSystemCallKinds, 0);
  for (const TSystemCall call : log) {
    const int nth = ++seen[static_cast<std::size_t>(call)];
    SCOPED_TRACE(std::string(fw::SystemCallName(call)) + " #" + std::to_string(nth));
    ::rmdir(state_.Folder().c_str());
    fw::TRewriteJournal journal;
    bool begun = false;
    {
      const TFailingSystemCalls calls(TFault{call, nth, EIO});
      begun = journal.Begin(fd, status, fw::TJournalPlace{}, kNew);
    }
    if (begun) {
      EXPECT_EQ(ReadFileBytes(Journal(false)).size(), kHeaderSize + kNew.size());
      EXPECT_TRUE(journal.Remove());
    }
    EXPECT_TRUE(state_.FolderEntries().empty());
  }
  ::close(fd);
}

// Each call of the finishing made to fail: it either finishes, or raises
// and leaves the journal, so that the next run does.
TEST_F(Recovery, EveryFailingCallLeavesItForTheNextRun) {
  const std::string mix = kNew.substr(0, 12) + kOld.substr(12);
  LeaveJournal(true);
  WriteFileBytes(path_, mix);
  std::vector<TSystemCall> log;
  {
    const TFailingSystemCalls calls;
    ASSERT_EQ(Finish(path_), "");
    log = calls.Log();
  }
  ASSERT_EQ(ReadFileBytes(path_), kNew);
  std::vector<int> seen(fw::kSystemCallKinds, 0);
  for (const TSystemCall call : log) {
    const int nth = ++seen[static_cast<std::size_t>(call)];
    SCOPED_TRACE(std::string(fw::SystemCallName(call)) + " #" + std::to_string(nth));
    for (const std::string& name : scratch_.Entries()) {
      if (name != "map" && name != "link") ::unlink(scratch_.File(name).c_str());
    }
    WriteFileBytes(path_, kOld);
    LeaveJournal(true);
    WriteFileBytes(path_, mix);
    std::string raised;
    {
      const TFailingSystemCalls calls(TFault{call, nth, EIO});
      raised = Finish(path_);
    }
    if (raised.empty()) {
      EXPECT_EQ(ReadFileBytes(path_), kNew);
    } else {
      EXPECT_TRUE(Exists(Journal(true))) << raised;
    }
    EXPECT_EQ(Finish(path_), "");
    EXPECT_EQ(ReadFileBytes(path_), kNew);
    EXPECT_TRUE(NoJournal());
  }
}

}  // namespace
}  // namespace mapfix_test
