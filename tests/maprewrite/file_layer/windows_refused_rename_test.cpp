// A rename of the new file over the old one that is refused, as it is while
// another program holds the file for its attributes only, sends the rewrite
// through the file itself; each call that road makes, failed in turn,
// leaves the old content or the new, nothing beside the file, and what the
// next run finishes.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "calls_in_turn.h"
#include "journal_folder_win32.h"
#include "maprewrite/file_layer/sys/system_calls_win32.h"
#include "windows_fault.h"

namespace fw {
namespace {

// Refuses every rename with ERROR_ACCESS_DENIED; from the first refusal on,
// logs the calls, and fails the n-th of the kind given, if any.
class TRefusedRename : public TFaultingCalls {
 public:
  TRefusedRename(std::optional<TSystemCall> kind, int nth, DWORD error)
      : kind_(kind), nth_(nth), error_(error) {}

  [[nodiscard]] bool Refused() const { return refused_; }
  [[nodiscard]] bool Failed() const { return failed_; }
  [[nodiscard]] const std::vector<TSystemCall>& CallsAfterTheRefusal() const { return after_; }

  BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                  DWORD size) override {
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    if (kind == FileRenameInfo || kind == kRenameInfoEx) return Refuse();
    return TFaultingCalls::SetFileInformationByHandle(file, kind, information, size);
  }
  BOOL MoveFileExW(const wchar_t* /*from*/, const wchar_t* /*to*/, DWORD /*flags*/) override {
    return Refuse();
  }

 private:
  BOOL Refuse() {
    refused_ = true;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool Fails(TSystemCall kind) override {
    // The owner's calls are not this road's: never failed, never counted.
    if (kind == TSystemCall::kGetSecurityInfo || kind == TSystemCall::kSetSecurityInfo) {
      return false;
    }
    if (!refused_) return false;
    after_.push_back(kind);
    if (!kind_ || *kind_ != kind || std::count(after_.begin(), after_.end(), kind) != nth_) {
      return false;
    }
    failed_ = true;
    ::SetLastError(error_);
    return true;
  }

  std::optional<TSystemCall> kind_;
  int nth_;
  DWORD error_;
  std::vector<TSystemCall> after_;
  bool refused_ = false;
  bool failed_ = false;
};

// The file as a failure left it, nothing beside it, and the next run, with
// the system's own calls, finishing or cleaning up what is left of the
// journal and leaving the file rewritten.
void ExpectKeptAndFinished(const TScratchDir& scratch, const std::string& path,
                           const std::string& raised) {
  EXPECT_EQ(ReadFileBytes(path), raised.empty() ? kNew : kOld) << raised;
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
  const std::wstring stem = mapfix_test::JournalStem(path);
  EXPECT_EQ(RewriteWith(SystemsOwnCalls(), path), "");
  EXPECT_EQ(ReadFileBytes(path), kNew);
  // Looked at only where the file is the same: a file index given up may
  // be another test's at once.
  if (mapfix_test::JournalStem(path) == stem) {
    EXPECT_EQ(mapfix_test::JournalNames(stem), std::vector<std::string>{});
  }
}

TEST(WindowsRefusedRename, EveryFailureThroughTheFileItselfKeepsIt) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  TRefusedRename clean(std::nullopt, 0, 0);
  ASSERT_EQ(RewriteWith(clean, path), "");
  ASSERT_TRUE(clean.Refused());
  ExpectKeptAndFinished(scratch, path, "");
  ASSERT_GT(clean.CallsAfterTheRefusal().size(), 10U);
  mapfix_test::ForEachCallInTurn(clean.CallsAfterTheRefusal(), [&](const auto& turn) {
    bool struck = true;
    for (const DWORD error : {ERROR_DISK_FULL, ERROR_SHARING_VIOLATION}) {
      SCOPED_TRACE("after the refusal, failing with " + std::to_string(error));
      WriteFileBytes(path, kOld);
      TRefusedRename failing(turn.call, turn.nth, error);
      const std::string raised = RewriteWith(failing, path);
      struck = struck && failing.Failed();
      ExpectKeptAndFinished(scratch, path, raised);
    }
    return struck;
  });
}

// Opened by someone else between the refusal and the file being held
// again: the create error, the file as it was.
TEST(WindowsRefusedRename, AFileThatCannotBeHeldAgainGivesTheCreateError) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  TRefusedRename failing(TSystemCall::kCreateFile, 1, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(RewriteWith(failing, path), "EFCreateError");
  ASSERT_TRUE(failing.Failed());
  ExpectKeptAndFinished(scratch, path, "EFCreateError");
}

}  // namespace
}  // namespace fw
