// What a kill in the middle of an in-place rewrite on Windows leaves is
// finished by the next load, or left alone where the file changed since.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cmdline/my_application.h"
#include "file_error_display.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/replace/file_replacement.h"
#include "maprewrite/file_layer/stream/windows_files.h"
#include "maprewrite/file_layer/sys/system_calls_win32.h"
#include "maprewrite/line_list/string_list.h"
#include "shell/error_classes.h"
#include "windows_fault.h"
#include "windows_text.h"

namespace fw {
namespace {

// Overwrites the file's bytes through the file itself, as a program writing
// it does, so that it stays the same file.
void Overwrite(const std::string& path, const std::string& bytes) {
  const HANDLE file = ::CreateFileW(mapfix_test::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  ASSERT_NE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr), 0);
  ASSERT_NE(::SetEndOfFile(file), 0);
  ::CloseHandle(file);
}

// What a kill in the middle of an in-place rewrite leaves: the journal, and
// the file as the overwrite left it. The next load finishes it; a file
// changed since is left alone, with its journal, and the create error.
TEST(WindowsJournal, FinishesOnlyWhatTheRewriteLeft) {
  const TFileSystem files(SystemsOwnCalls(), "mapfix");
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed since" : "as the kill left it");
    Overwrite(path, kOld);
    {
      const HANDLE file =
          ::CreateFileW(mapfix_test::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      const TResult<TFileStatus> known = StatusOf(files.Calls(), file);
      ASSERT_TRUE(known.Ok());
      const TFileStatus& status = *known;
      const TFileHandle owned(files.Calls(), AdoptHandle(files.Calls(), file));
      TRewriteJournal journal(files);  // left as a kill leaves it
      const TResult<TRewriteJournal::TBegun> begun = journal.Begin(owned.Fd(), status);
      ASSERT_TRUE(begun.Ok());
      ASSERT_EQ(*begun, TRewriteJournal::TBegun::kJournalled);
      ASSERT_TRUE(WriteFullyAt(files.Calls(), journal.Fd(), kNew, TRewriteJournal::kContentOffset));
      const TResult<TRewriteJournal::TBegun> sealed = journal.Seal(kNew.size());
      ASSERT_TRUE(sealed.Ok());
      ASSERT_EQ(*sealed, TRewriteJournal::TBegun::kJournalled);
    }
    // Extended with zeros to the new size, as before the first old byte is
    // overwritten (a file this small is one unit, which no kill tears), or
    // that and then appended to; the same file either way.
    const std::string left = kOld + std::string(kNew.size() - kOld.size(), '\0');
    Overwrite(path, changed ? left + "more\n" : left);
    std::string raised;
    try {
      FinishInterruptedReplacement(files, path);
    } catch (const Exception& error) {
      raised = std::string(error.ClassName());
    }
    EXPECT_EQ(raised, changed ? "EFCreateError" : "");
    EXPECT_EQ(ReadFileBytes(path), changed ? left + "more\n" : kNew);
    // Once changed, the user decides; here the file is given the new
    // content, which the next load finds complete, and cleans up.
    if (changed) {
      Overwrite(path, kNew);
      EXPECT_NO_THROW(FinishInterruptedReplacement(files, path));
      EXPECT_EQ(ReadFileBytes(path), kNew);
    }
  }
}

}  // namespace
}  // namespace fw
