// The Windows file layer under every failure its calls can report: each
// call that a rewrite makes is failed in turn, and the file must keep its
// old content, or hold the new one, with nothing left beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "calls_in_turn.h"
#include "cmdline/my_application.h"
#include "file_error_display.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/replace/file_replacement.h"
#include "maprewrite/file_layer/stream/windows_files.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_win32.h"
#include "maprewrite/line_list/string_list.h"
#include "shell/error_classes.h"
#include "windows_fault.h"
#include "windows_text.h"

namespace fw {
namespace {

// Logs every call and fails the n-th call of one kind with an error.
class TFailingCalls : public TFaultingCalls {
 public:
  TFailingCalls(TSystemCall kind, int nth, DWORD error) : kind_(kind), nth_(nth), error_(error) {}

  [[nodiscard]] const std::vector<TSystemCall>& Log() const { return log_; }
  [[nodiscard]] bool Failed() const { return failed_; }

 private:
  bool Fails(TSystemCall kind) override {
    log_.push_back(kind);
    const int count = ++counts_[static_cast<std::size_t>(kind)];
    if (kind != kind_ || count != nth_) return false;
    failed_ = true;
    ::SetLastError(error_);
    return true;
  }

  TSystemCall kind_;
  int nth_;
  DWORD error_;
  std::vector<TSystemCall> log_;
  std::array<int, kSystemCallKinds> counts_{};
  bool failed_ = false;
};

// A normal rewrite and one of a file with a second name, which takes the
// in-place road.
void ExpectEveryFailureKeepsTheFile(bool hard_link) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  std::vector<std::string> entries{"data.map"};
  TFailingCalls counting(TSystemCall::kCloseHandle, 0, 0);
  WriteFileBytes(path, kOld);
  if (hard_link) {
    ASSERT_NE(::CreateHardLinkW(mapfix_test::Wide(scratch.File("link.map")).c_str(),
                                mapfix_test::Wide(path).c_str(), nullptr),
              0);
    entries.push_back("link.map");
  }
  ASSERT_EQ(RewriteWith(counting, path), "");
  ASSERT_EQ(ReadFileBytes(path), kNew);
  int faults = 0;
  mapfix_test::ForEachCallInTurn(counting.Log(), [&](const auto& turn) {
    bool struck = true;
    for (const DWORD error : {ERROR_DISK_FULL, ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}) {
      SCOPED_TRACE("failing with " + std::to_string(error));
      WriteFileBytes(path, kOld);
      TFailingCalls failing(turn.call, turn.nth, error);
      const std::string raised = RewriteWith(failing, path);
      struck = struck && failing.Failed();
      ++faults;
      const std::string now = ReadFileBytes(path);
      if (raised.empty()) {
        EXPECT_EQ(now, kNew) << "a failure passed for success";
      } else {
        EXPECT_EQ(now, kOld) << raised;
      }
      EXPECT_EQ(scratch.Entries(), entries);
      if (hard_link) {
        EXPECT_EQ(ReadFileBytes(scratch.File("link.map")), now);
      }
    }
    return struck;
  });
  EXPECT_GT(faults, 10);
}

TEST(WindowsFileFaults, EveryFailingCallKeepsTheOldContentAndLeavesNothingBeside) {
  ExpectEveryFailureKeepsTheFile(false);
}

TEST(WindowsFileFaults, InPlaceEveryFailingCallKeepsTheOldContent) {
  ExpectEveryFailureKeepsTheFile(true);
}

// A file owned by someone else, whose owner the new file cannot be given
// without a privilege: it is rewritten through itself, keeping its owner.
class TForeignOwner : public TSystemCalls {
 public:
  DWORD GetSecurityInfo(HANDLE file, PSID* owner, PSECURITY_DESCRIPTOR* descriptor) override {
    const DWORD result = TSystemCalls::GetSecurityInfo(file, owner, descriptor);
    if (result == ERROR_SUCCESS && ++calls_ == 1) {
      DWORD size = sizeof system_;
      if (::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &size) != 0) *owner = system_;
    }
    return result;
  }
  DWORD SetSecurityInfo(HANDLE /*file*/, PSID /*owner*/) override {
    ++refused_;
    return ERROR_PRIVILEGE_NOT_HELD;
  }
  [[nodiscard]] int Refused() const { return refused_; }

 private:
  alignas(8) unsigned char system_[SECURITY_MAX_SID_SIZE] = {};
  int calls_ = 0;
  int refused_ = 0;
};

TEST(WindowsFileFaults, AFileWhoseOwnerCannotBeGivenIsRewrittenInPlace) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  const mapfix_test::TFileMark before = mapfix_test::MarkOf(path);
  TForeignOwner calls;
  EXPECT_EQ(RewriteWith(calls, path), "");
  EXPECT_EQ(calls.Refused(), 1);
  EXPECT_EQ(ReadFileBytes(path), kNew);
  EXPECT_EQ(mapfix_test::MarkOf(path).id, before.id) << "the file was replaced, not rewritten";
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});

  // Whereas a file of one's own is replaced by a new one.
  WriteFileBytes(path, kOld);
  const mapfix_test::TFileMark own = mapfix_test::MarkOf(path);
  TSystemCalls plain;
  EXPECT_EQ(RewriteWith(plain, path), "");
  EXPECT_NE(mapfix_test::MarkOf(path).id, own.id);
}

// Another program writes the file while mapfix works on it: when the save
// claims it, or just before the new content takes its place.
class TWriterMeanwhile : public TSystemCalls {
 public:
  TWriterMeanwhile(std::wstring path, DWORD when_access)
      : path_(std::move(path)), when_(when_access) {}

  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                     DWORD flags) override {
    if (!done_ && access == when_ && path_ == name) {
      done_ = true;
      const HANDLE file = ::CreateFileW(name, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      DWORD put = 0;
      ::WriteFile(file, "more\n", 5, &put, nullptr);
      ::CloseHandle(file);
    }
    return TSystemCalls::CreateFileW(name, access, share, disposition, flags);
  }
  [[nodiscard]] bool Done() const { return done_; }

 private:
  std::wstring path_;
  DWORD when_;
  bool done_ = false;
};

// The list stands for the lines it was loaded with, also once it has been
// saved over their file: the claim's handle is gone by then.
TEST(WindowsFileFaults, TheListKeepsItsLinesOnceSavedOverTheirFile) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  // kOld's lines, joined, with their ESC: the list here replaces nothing.
  const std::string joined =
      "A\x1b"
      "B\r\nC\r\n";
  for (const std::string& before : {kOld, joined}) {
    SCOPED_TRACE(before == joined ? "in form" : "a new file");
    WriteFileBytes(path, before);
    const TFileSystem files(SystemsOwnCalls(), "");
    TStringList lines;
    lines.LoadFile(files, path);
    lines.SaveFile(files, path);
    EXPECT_EQ(ReadFileBytes(path), joined);
    EXPECT_EQ(lines.GetText(), joined);
    lines.SaveFile(files, scratch.File("copy.map"));
    EXPECT_EQ(ReadFileBytes(scratch.File("copy.map")), joined);
  }
}

TEST(WindowsFileFaults, AChangeMadeMeanwhileIsNeverUndone) {
  for (const DWORD when : {DWORD{GENERIC_READ | GENERIC_WRITE}, DWORD{FILE_READ_ATTRIBUTES}}) {
    SCOPED_TRACE(when == FILE_READ_ATTRIBUTES ? "just before the replacement" : "at the claim");
    TScratchDir scratch;
    const std::string path = scratch.File("data.map");
    WriteFileBytes(path, kOld);
    // The file's own name, as the system gives it for a handle, which is
    // how mapfix asks for it at the end.
    const HANDLE held = ::CreateFileW(mapfix_test::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    wchar_t full[1024];
    const DWORD length = ::GetFinalPathNameByHandleW(held, full, 1024, FILE_NAME_NORMALIZED);
    ::CloseHandle(held);
    ASSERT_GT(length, 0U);
    TWriterMeanwhile calls(
        when == FILE_READ_ATTRIBUTES ? std::wstring(full, length) : mapfix_test::Wide(path), when);
    EXPECT_EQ(RewriteWith(calls, path), "EFCreateError");
    EXPECT_TRUE(calls.Done());
    EXPECT_EQ(ReadFileBytes(path), kOld + "more\n");
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
  }
}

}  // namespace
}  // namespace fw
