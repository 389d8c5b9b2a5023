// The journal of an in-place rewrite on Windows: a kill or a control event
// while it is written takes it along, what a power cut or an older run left
// unsealed is removed by the next run through any name, and a control event
// while a journal is applied ends the run as interrupted, the file whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "file_error_display.h"
#include "journal_folder_win32.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/stream/windows_files.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_win32.h"
#include "windows_e2e.h"
#include "windows_share_holder.h"
#include "windows_text.h"

namespace mapfix_test {
namespace {

// A file with a second name, which is rewritten in place, through its
// journal.
struct TLinkedMap {
  explicit TLinkedMap(const TScratchDir& scratch)
      : first(scratch.File("a.map")), second(scratch.File("b.map")) {}
  void Write(const std::string& content) const {
    (void)::DeleteFileW(Wide(second).c_str());
    WriteFileBytes(first, content);
    EXPECT_NE(::CreateHardLinkW(Wide(second).c_str(), Wide(first).c_str(), nullptr), 0);
  }
  std::string first;
  std::string second;
};

// Removes whatever a test leaves of a file's journal when it ends early,
// so that no later file given the same index finds it. Made after the
// scratch folder, so that it goes while the file, and so its index, is
// still there.
class TJournalSweep {
 public:
  explicit TJournalSweep(std::wstring stem) : stem_(std::move(stem)) {}
  ~TJournalSweep() {
    for (const std::string& name : JournalNames(stem_)) {
      (void)::DeleteFileW((JournalFolder() + L"\\" + Wide(name)).c_str());
    }
  }
  TJournalSweep(const TJournalSweep&) = delete;
  TJournalSweep& operator=(const TJournalSweep&) = delete;

 private:
  std::wstring stem_;
};

enum class TStop { kKill, kCtrlBreak };

void PrintTo(TStop stop, std::ostream* out) {
  *out << (stop == TStop::kKill ? "kill" : "Ctrl-Break");
}

// Why a stop cannot be shown here; empty when it can. A control event needs
// a console that mapfix shares, which wine gives no program that ctest
// runs; in the console that a terminal gives, wine 8 refuses to send one
// (GenerateConsoleCtrlEvent fails with ERROR_INVALID_HANDLE).
std::string WhyNotShown(TStop stop) {
  if (stop == TStop::kKill) return {};
  if (::GetConsoleWindow() == nullptr && ::AllocConsole() == 0) {
    return "no console to send a control event through (wine gives none to a program that "
           "ctest runs)";
  }
  return {};
}

// Stops the run as meant; false, with the run ended, when this system does
// not deliver the event.
bool Stop(const TMapfixProcess& process, TStop stop) {
  if (stop == TStop::kKill) {
    process.Terminate();
    return true;
  }
  if (process.SendControlEvent(true)) return true;
  process.Terminate();
  return false;
}

constexpr const char* kUndelivered =
    "this system does not deliver console control events (wine 8 refuses to send one: "
    "GenerateConsoleCtrlEvent fails with error ";

class StoppedRun : public ::testing::TestWithParam<TStop> {
 protected:
  // Long enough to rewrite that a run can be caught in the middle.
  static const std::string& Content() {
    static const std::string content = TileLines(std::size_t{32} << 20, "\x1bsurvey point\n");
    return content;
  }
  static const std::string& Expected() {
    static const std::string expected = Rewritten(Content());
    return expected;
  }

  // The next run after the stop, through one name, leaves the file
  // rewritten under the other and nothing beside it.
  static void ExpectFinishedThrough(const std::string& name, const std::string& other,
                                    const std::wstring& stem, const TScratchDir& scratch) {
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", name})));
    EXPECT_TRUE(HoldsBytes(other, Expected()));
    EXPECT_EQ(JournalNames(stem), std::vector<std::string>{});
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a.map", "b.map"}));
  }
};

// Stopped while the journal is written, before a byte of the file changes:
// the journal goes with the run, the file is as it was, and the next run,
// through the other name, rewrites it with nothing left over.
TEST_P(StoppedRun, AJournalBeingWrittenGoesWithTheRun) {
  if (const std::string why = WhyNotShown(GetParam()); !why.empty()) GTEST_SKIP() << why;
  TScratchDir scratch;
  const TLinkedMap map(scratch);
  const std::string& content = Content();
  const std::string& expected = Expected();
  map.Write(content);
  const std::wstring stem = JournalStem(map.first);
  ASSERT_FALSE(stem.empty());
  ASSERT_EQ(JournalNames(stem), std::vector<std::string>{});
  const TJournalSweep sweep(stem);
  TMapfixProcess process({"-m", map.first});
  // Stopped once the journal holds some of the new content, and well
  // before it holds all of it.
  bool landed = false;
  bool seen = false;
  while (!landed && !process.HasEnded()) {
    const std::vector<TJournalEntry> entries = JournalEntries(stem);
    seen = seen || !entries.empty();
    landed = entries.size() == 1 && entries[0].size > (std::uint64_t{1} << 20) &&
             entries[0].size < expected.size() / 2;
    if (!landed) ::Sleep(1);
  }
  if (!landed && seen) {
    GTEST_SKIP() << "the journal was never seen half written: this system does not show the "
                    "size of a file being written in its folder";
  }
  ASSERT_TRUE(landed) << "the run ended before its journal was seen";
  if (!Stop(process, GetParam())) GTEST_SKIP() << kUndelivered << ::GetLastError() << ")";
  const TRunResult result = process.Wait();
  if (GetParam() == TStop::kCtrlBreak) {
    EXPECT_EQ(static_cast<unsigned>(result.exit_status), 0xC000013AU);
  }
  EXPECT_TRUE(HoldsBytes(map.first, content));
  EXPECT_EQ(JournalNames(stem), std::vector<std::string>{});
  ExpectFinishedThrough(map.second, map.first, stem, scratch);
}

struct TLeftover {
  std::string name;  // the case's, in the test's name
  std::string what;
  std::wstring suffix;  // after the journal's stem
  std::string bytes;
};

void PrintTo(const TLeftover& leftover, std::ostream* out) { *out << leftover.what; }

// What Begin writes before any content: a header of zeros.
const std::string kPlaceholder(sizeof(fw::TJournalHeader), '\0');

// A journal that another process holds, as a live run holds its own, is
// never touched. An older run's unfinished one stays while it is held, and
// the run goes on without it; one under the journal's own name makes the
// run fail with the open error, the file as it was. Once let go, the next
// run removes either.
TEST(InPlaceJournal, AJournalSomeoneHoldsIsLeftAlone) {
  for (const std::wstring suffix : {L".new", L""}) {
    SCOPED_TRACE(suffix.empty() ? "under the journal's name" : "an older run's unfinished one");
    TScratchDir scratch;
    const TLinkedMap map(scratch);
    map.Write(kContent);
    const std::wstring stem = JournalStem(map.first);
    ASSERT_FALSE(stem.empty());
    const TJournalSweep sweep(stem);
    const std::string leftover = Utf8(stem + suffix);
    (void)::CreateDirectoryW(JournalFolder().c_str(), nullptr);
    WriteFileBytes(leftover, kPlaceholder);
    {
      const TShareHolder holder(leftover, "rw", "-");
      ASSERT_EQ(holder.Report(), "ready");
      const TRunResult result = RunMapfix({"-m", map.second});
      if (suffix.empty()) {
        EXPECT_TRUE(ShowsFileError(result, "EFOpenError", OpenMessage(map.second)));
        EXPECT_TRUE(HoldsBytes(map.first, kContent));
      } else {
        EXPECT_TRUE(Succeeded(result));
        EXPECT_TRUE(HoldsBytes(map.first, kRewritten));
      }
      EXPECT_EQ(JournalNames(stem),
                std::vector<std::string>{Utf8(stem.substr(stem.find_last_of(L'\\') + 1) + suffix)});
    }
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", map.second})));
    EXPECT_TRUE(HoldsBytes(map.first, kRewritten));
    EXPECT_EQ(JournalNames(stem), std::vector<std::string>{});
  }
}

// Whether the file is there with those bytes; one that cannot be read is
// not (a journal being written shares nothing).
bool StillHolds(const std::string& path, const std::string& bytes) {
  try {
    return ReadFileBytes(path) == bytes;
  } catch (const std::runtime_error&) {
    return false;
  }
}

class UnsealedJournal : public ::testing::TestWithParam<TLeftover> {};

// A journal that was never sealed, as a power cut (which keeps a file that
// was to go when its handle closed) or an older run left it: the file was
// never touched, and the next run on it removes the journal and rewrites
// the file, on the in-place road through another name as on the new-file
// road.
TEST_P(UnsealedJournal, IsRemovedByTheNextRun) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through its second name" : "with one name");
    TScratchDir scratch;
    const TLinkedMap map(scratch);
    map.Write(kContent);
    if (!linked) {
      ASSERT_NE(::DeleteFileW(Wide(map.second).c_str()), 0);
    }
    const std::wstring stem = JournalStem(map.first);
    ASSERT_FALSE(stem.empty());
    const std::string leftover = Utf8(stem + GetParam().suffix);
    (void)::CreateDirectoryW(JournalFolder().c_str(), nullptr);
    WriteFileBytes(leftover, GetParam().bytes);
    ASSERT_EQ(JournalEntries(stem).size(), 1U);
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", linked ? map.second : map.first})));
    EXPECT_TRUE(HoldsBytes(map.first, kRewritten));
    if (linked) {
      EXPECT_EQ(JournalNames(stem), std::vector<std::string>{});
    } else {
      // The new file took the name, and the old one's index may be another
      // test's by now, journal and all: only the leftover itself is looked
      // for.
      EXPECT_FALSE(StillHolds(leftover, GetParam().bytes)) << "the leftover is still there";
    }
    EXPECT_EQ(scratch.Entries(), linked ? (std::vector<std::string>{"a.map", "b.map"})
                                        : std::vector<std::string>{"a.map"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, UnsealedJournal,
    ::testing::Values(TLeftover{"Empty", "empty, killed as it was made", L"", ""},
                      TLeftover{"PartOfTheContent",
                                "with part of the content, its header not yet written", L"",
                                kPlaceholder + "A,B\r\n"},
                      TLeftover{"OlderRunsUnfinished", "an older run's unfinished journal", L".new",
                                kPlaceholder + "A,B\r\n"}),
    [](const ::testing::TestParamInfo<TLeftover>& leftover) { return leftover.param.name; });

// The last-write time of the file, read from its folder without opening it.
std::uint64_t LastWrite(const std::string& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(Wide(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(search);
  return (std::uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
         found.ftLastWriteTime.dwLowDateTime;
}

// What a kill right after the journal was sealed leaves: the file as it
// was, and its sealed journal, which the next run applies.
void LeaveSealedJournal(const std::string& path, const std::string& new_content) {
  const fw::TFileSystem files(fw::SystemsOwnCalls(), "mapfix");
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const fw::TResult<fw::TFileStatus> status = fw::StatusOf(files.Calls(), file);
  ASSERT_TRUE(status.Ok());
  const fw::TFileHandle owned(files.Calls(), fw::AdoptHandle(files.Calls(), file));
  fw::TRewriteJournal journal(files);  // once sealed, left as a kill leaves it
  const fw::TResult<fw::TRewriteJournal::TBegun> begun = journal.Begin(owned.Fd(), *status);
  ASSERT_TRUE(begun.Ok());
  ASSERT_EQ(*begun, fw::TRewriteJournal::TBegun::kJournalled);
  ASSERT_TRUE(fw::WriteFullyAt(files.Calls(), journal.Fd(), new_content,
                               fw::TRewriteJournal::kContentOffset));
  const fw::TResult<fw::TRewriteJournal::TBegun> sealed = journal.Seal(new_content.size());
  ASSERT_TRUE(sealed.Ok());
  ASSERT_EQ(*sealed, fw::TRewriteJournal::TBegun::kJournalled);
}

// Stopped while the next run applies a journal. A kill leaves the journal,
// and the run after finishes the file from it. Ctrl-Break waits: the run
// finishes the file and removes the journal first, then ends as one that a
// control event stopped, never with 0.
TEST_P(StoppedRun, WhileAJournalIsAppliedLeavesTheFileToBeFinished) {
  if (const std::string why = WhyNotShown(GetParam()); !why.empty()) GTEST_SKIP() << why;
  TScratchDir scratch;
  const TLinkedMap map(scratch);
  const std::string& content = Content();
  const std::string& expected = Expected();
  map.Write(content);
  const std::wstring stem = JournalStem(map.first);
  ASSERT_FALSE(stem.empty());
  const TJournalSweep sweep(stem);
  LeaveSealedJournal(map.first, expected);
  ASSERT_EQ(JournalEntries(stem).size(), 1U);
  const std::uint64_t before = LastWrite(map.first);
  TMapfixProcess process({"-m", map.second});
  // Stopped once the file is being written and while its journal is still
  // there: in the middle of the apply.
  bool landed = false;
  while (!landed && !process.HasEnded()) {
    landed = LastWrite(map.first) != before && !JournalEntries(stem).empty();
    if (!landed) ::Sleep(1);
  }
  if (!landed && JournalEntries(stem).empty() && ReadFileBytes(map.first) == expected) {
    GTEST_SKIP() << "the apply was never seen: this system does not show the last-write time "
                    "of a file being written in its folder";
  }
  ASSERT_TRUE(landed) << "the run ended before it was seen applying the journal";
  if (!Stop(process, GetParam())) GTEST_SKIP() << kUndelivered << ::GetLastError() << ")";
  const TRunResult result = process.Wait();
  if (GetParam() == TStop::kCtrlBreak) {
    EXPECT_EQ(static_cast<unsigned>(result.exit_status), 0xC000013AU);
    EXPECT_TRUE(HoldsBytes(map.first, expected));
    EXPECT_EQ(JournalNames(stem), std::vector<std::string>{});
  }
  ExpectFinishedThrough(map.first, map.second, stem, scratch);
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedRun, ::testing::Values(TStop::kKill, TStop::kCtrlBreak),
                         [](const ::testing::TestParamInfo<TStop>& stop) {
                           return std::string(stop.param == TStop::kKill ? "Kill" : "CtrlBreak");
                         });

}  // namespace
}  // namespace mapfix_test
