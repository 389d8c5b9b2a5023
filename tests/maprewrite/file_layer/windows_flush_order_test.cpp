// The flushes around the rename that puts the new file in place: the new
// file's and the note's before it, which must hold or the old file stays
// (a kill after the new file stops deleting itself needs the note); and
// the new file's after it, when the rename is done and cannot be taken
// back.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maprewrite/file_layer/sys/system_calls_win32.h"
#include "windows_fault.h"

namespace fw {
namespace {

constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Records each flush, by handle, and the rename of the new file; fails the
// n-th flush when given one.
class TFlushes : public TFaultingCalls {
 public:
  explicit TFlushes(int failing = 0) : failing_(failing) {}

  BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                  DWORD size) override {
    const BOOL done = TFaultingCalls::SetFileInformationByHandle(file, kind, information, size);
    if (done != 0 && (kind == FileRenameInfo || kind == kRenameInfoEx) && renamed_at_ < 0) {
      renamed_at_ = static_cast<int>(flushed_.size());
      renamed_ = file;
    }
    return done;
  }

  // The flushes made, in order.
  [[nodiscard]] const std::vector<HANDLE>& Flushed() const { return flushed_; }
  // How many flushes came before the rename; -1 where none was done.
  [[nodiscard]] int RenamedAfter() const { return renamed_at_; }
  [[nodiscard]] HANDLE Renamed() const { return renamed_; }
  [[nodiscard]] bool Struck() const { return struck_; }

  BOOL FlushFileBuffers(HANDLE file) override {
    const BOOL flushed = TFaultingCalls::FlushFileBuffers(file);
    flushed_.push_back(file);
    return flushed;
  }

 private:
  bool Fails(TSystemCall kind) override {
    if (kind != TSystemCall::kFlushFileBuffers) return false;
    if (static_cast<int>(flushed_.size()) + 1 != failing_) return false;
    struck_ = true;
    ::SetLastError(ERROR_DISK_FULL);
    return true;
  }

  int failing_;
  std::vector<HANDLE> flushed_;
  int renamed_at_ = -1;
  HANDLE renamed_ = nullptr;
  bool struck_ = false;
};

// Which flush fails, counted from 1, found in a run that fails none.
enum class TWhich { kNewFileBefore, kNoteBefore, kNewFileAfter };

struct TFlushCase {
  const char* name;
  TWhich which;
  const char* raised;  // the error's class name, "" for none
  bool new_content;
};

int FlushNumber(const TFlushes& clean, TWhich which) {
  const std::vector<HANDLE>& flushed = clean.Flushed();
  const int renamed_after = clean.RenamedAfter();
  if (which == TWhich::kNewFileAfter) {
    for (int i = renamed_after; i < static_cast<int>(flushed.size()); ++i) {
      if (flushed[static_cast<std::size_t>(i)] == clean.Renamed()) return i + 1;
    }
    return 0;
  }
  for (int i = renamed_after - 1; i >= 0; --i) {
    const bool own = flushed[static_cast<std::size_t>(i)] == clean.Renamed();
    if (own == (which == TWhich::kNewFileBefore)) return i + 1;
  }
  return 0;
}

class WindowsFlushOrder : public ::testing::TestWithParam<TFlushCase> {};

TEST_P(WindowsFlushOrder, AFailedFlushLeavesOneWholeFileAndSaysSoOnlyBeforeTheRename) {
  const TFlushCase& row = GetParam();
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  TFlushes clean;
  ASSERT_EQ(RewriteWith(clean, path), "");
  ASSERT_GT(clean.RenamedAfter(), 0) << "no new file was renamed into place";
  const int nth = FlushNumber(clean, row.which);
  ASSERT_GT(nth, 0) << "no such flush";

  WriteFileBytes(path, kOld);
  TFlushes failing(nth);
  EXPECT_EQ(RewriteWith(failing, path), row.raised);
  ASSERT_TRUE(failing.Struck());
  EXPECT_EQ(failing.RenamedAfter() >= 0, row.new_content) << "renamed " << failing.RenamedAfter();
  EXPECT_EQ(ReadFileBytes(path), row.new_content ? kNew : kOld);
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, WindowsFlushOrder,
    ::testing::Values(TFlushCase{"NewFileBeforeTheRename", TWhich::kNewFileBefore, "EWriteError",
                                 false},
                      TFlushCase{"NoteBeforeTheRename", TWhich::kNoteBefore, "EWriteError", false},
                      TFlushCase{"NewFileAfterTheRename", TWhich::kNewFileAfter, "", true}),
    [](const ::testing::TestParamInfo<TFlushCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace fw
