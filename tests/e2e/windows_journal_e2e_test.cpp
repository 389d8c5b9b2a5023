// The journal of an in-place rewrite on Windows: a kill or a control event
// while it is written takes it along, what a power cut or an older run left
// unsealed is removed by the next run through any name, and a control event
// while a journal is applied ends the run as interrupted, the file whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "file_error_display.h"
#include "journal_folder_win32.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/rewrite_journal.h"
#include "maprewrite/file_layer/system_calls_win32.h"
#include "maprewrite/file_layer/windows_files.h"
#include "windows_e2e.h"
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

enum class TStop { kKill, kCtrlBreak };

std::string StopName(TStop stop) { return stop == TStop::kKill ? "a kill" : "Ctrl-Break"; }

// Needed for a control event: a console that mapfix shares.
bool HaveConsole() { return ::GetConsoleWindow() != nullptr || ::AllocConsole() != 0; }

// Stopped while the journal is written, before a byte of the file changes:
// the journal goes with the run, the file is as it was, and the next run,
// through the other name, rewrites it with nothing left over.
TEST(InPlaceJournal, AJournalBeingWrittenGoesWithAStoppedRun) {
  TScratchDir scratch;
  const TLinkedMap map(scratch);
  const std::string content = TileLines(std::size_t{32} << 20, "\x1bsurvey point\n");
  const std::string expected = Rewritten(content);
  for (const TStop stop : {TStop::kKill, TStop::kCtrlBreak}) {
    SCOPED_TRACE(StopName(stop));
    if (stop == TStop::kCtrlBreak && !HaveConsole()) {
      std::printf("not shown: Ctrl-Break, as there is no console to send it through\n");
      continue;
    }
    map.Write(content);
    const std::wstring stem = JournalStem(map.first);
    ASSERT_FALSE(stem.empty());
    ASSERT_EQ(JournalNames(stem), std::vector<std::string>{});
    TMapfixProcess process({"-m", map.first});
    // Stopped once the journal holds some of the new content, and well
    // before it holds all of it.
    bool landed = false;
    while (!landed && !process.HasEnded()) {
      const std::vector<TJournalEntry> entries = JournalEntries(stem);
      landed = entries.size() == 1 && entries[0].size > (std::uint64_t{1} << 20) &&
               entries[0].size < expected.size() / 2;
      if (!landed) ::Sleep(1);
    }
    ASSERT_TRUE(landed) << "the run ended before its journal was seen being written";
    if (stop == TStop::kKill) {
      process.Terminate();
    } else if (!process.SendControlEvent(true)) {
      process.Terminate();
      (void)process.Wait();
      std::printf("not shown: Ctrl-Break, which this system does not deliver (error %lu)\n",
                  ::GetLastError());
      continue;
    }
    const TRunResult result = process.Wait();
    if (stop == TStop::kCtrlBreak) {
      EXPECT_EQ(static_cast<unsigned>(result.exit_status), 0xC000013AU);
    }
    EXPECT_TRUE(HoldsBytes(map.first, content));
    EXPECT_EQ(JournalNames(stem), std::vector<std::string>{});
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", map.second})));
    EXPECT_TRUE(HoldsBytes(map.first, expected));
    EXPECT_EQ(JournalNames(stem), std::vector<std::string>{});
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a.map", "b.map"}));
  }
}

struct TLeftover {
  std::string what;
  std::wstring suffix;  // after the journal's stem
  std::string bytes;
};

void PrintTo(const TLeftover& leftover, std::ostream* out) { *out << leftover.what; }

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
    (void)::CreateDirectoryW(JournalFolder().c_str(), nullptr);
    WriteFileBytes(Utf8(stem + GetParam().suffix), GetParam().bytes);
    ASSERT_EQ(JournalEntries(stem).size(), 1U);
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", linked ? map.second : map.first})));
    EXPECT_TRUE(HoldsBytes(map.first, kRewritten));
    EXPECT_EQ(JournalNames(stem), std::vector<std::string>{});
    EXPECT_EQ(scratch.Entries(), linked ? (std::vector<std::string>{"a.map", "b.map"})
                                        : std::vector<std::string>{"a.map"});
  }
}

// What Begin writes before any content: a header of zeros.
const std::string kPlaceholder(sizeof(fw::TJournalHeader), '\0');

INSTANTIATE_TEST_SUITE_P(
    Leftovers, UnsealedJournal,
    ::testing::Values(
        TLeftover{"empty, killed as it was made", L"", ""},
        TLeftover{"with part of the content, its header not yet written", L"",
                  kPlaceholder + "A,B\r\n"},
        TLeftover{"an older run's unfinished journal", L".new", kPlaceholder + "A,B\r\n"}));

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

// Ctrl-Break while the next run applies a journal: the run finishes the
// file and removes the journal first, then ends as one that a control
// event stopped, never with 0; the run after it finds the file whole.
TEST(InPlaceJournal, CtrlBreakWhileAJournalIsAppliedEndsTheRunWithTheFileWhole) {
  if (!HaveConsole()) GTEST_SKIP() << "no console to send a control event through";
  TScratchDir scratch;
  const TLinkedMap map(scratch);
  const std::string content = TileLines(std::size_t{32} << 20, "\x1bsurvey point\n");
  const std::string expected = Rewritten(content);
  map.Write(content);
  const std::wstring stem = JournalStem(map.first);
  ASSERT_FALSE(stem.empty());
  LeaveSealedJournal(map.first, expected);
  ASSERT_EQ(JournalEntries(stem).size(), 1U);
  const std::uint64_t before = LastWrite(map.first);
  TMapfixProcess process({"-m", map.second});
  // Sent once the file is being written and while its journal is still
  // there: in the middle of the apply.
  bool landed = false;
  while (!landed && !process.HasEnded()) {
    landed = LastWrite(map.first) != before && !JournalEntries(stem).empty();
    if (!landed) ::Sleep(1);
  }
  ASSERT_TRUE(landed) << "the run ended before it was seen applying the journal";
  if (!process.SendControlEvent(true)) {
    GTEST_SKIP() << "this system does not deliver console control events (error "
                 << ::GetLastError() << ")";
  }
  const TRunResult result = process.Wait();
  EXPECT_EQ(static_cast<unsigned>(result.exit_status), 0xC000013AU);
  EXPECT_TRUE(HoldsBytes(map.first, expected));
  EXPECT_EQ(JournalNames(stem), std::vector<std::string>{});
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", map.first})));
  EXPECT_TRUE(HoldsBytes(map.second, expected));
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"a.map", "b.map"}));
}

}  // namespace
}  // namespace mapfix_test
