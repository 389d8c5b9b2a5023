// A new file that a killed run left beside the old one on Windows: removed
// by the next load when noted, and nothing else.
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

// What a kill left in the instant between the new file's ceasing to delete
// itself and its rename: the new file beside the old one, and its note.
// The next load removes that very file, and nothing it did not note.
std::wstring MakeBeside(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  ::CloseHandle(file);
  return path;
}

TFileStatus StatusAt(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const TResult<TFileStatus> status = StatusOf(SystemsOwnCalls(), file);
  EXPECT_TRUE(status.Ok());
  ::CloseHandle(file);
  return status.Ok() ? *status : TFileStatus{};
}

TEST(WindowsLeftover, OnlyTheNotedNewFileIsRemoved) {
  const TFileSystem files(SystemsOwnCalls(), "mapfix");
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  const HANDLE held = ::CreateFileW(mapfix_test::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  wchar_t final_path[1024];
  const DWORD length = ::GetFinalPathNameByHandleW(held, final_path, 1024, FILE_NAME_NORMALIZED);
  ::CloseHandle(held);
  ASSERT_GT(length, 0U);
  const std::wstring name(final_path, length);
  const std::wstring folder = name.substr(0, name.rfind(L'\\') + 1);
  const TFileStatus target = StatusAt(name);

  const std::wstring left = MakeBeside(folder + L".data.map.Ab3xYz.tmp", kNew);
  MakeBeside(folder + L".data.map.Zz9zz9.tmp", "another program's");
  ASSERT_TRUE(NoteReplacement(files, target, left, StatusAt(left)).Ok());
  FinishInterruptedReplacement(files, path);
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{".data.map.Zz9zz9.tmp", "data.map"}));
  EXPECT_EQ(ReadFileBytes(path), kOld);

  // Noted, then replaced by another file of that name: not the one noted.
  const std::wstring again = MakeBeside(folder + L".data.map.Qw3rty.tmp", kNew);
  ASSERT_TRUE(NoteReplacement(files, target, again, StatusAt(again)).Ok());
  ::DeleteFileW(again.c_str());
  MakeBeside(again, "someone else's");
  FinishInterruptedReplacement(files, path);
  EXPECT_EQ(scratch.Entries(),
            (std::vector<std::string>{".data.map.Qw3rty.tmp", ".data.map.Zz9zz9.tmp", "data.map"}));
}

}  // namespace
}  // namespace fw
