/*
 * Makes a scratch file under a name built from the program's name, the process id and a running
 * number, moving to the next number while a name is taken.
 */
#include <windows.h>

#include <cstdint>
#include <string>

#include "maprewrite/file_layer/journal/bytes_aside.h"
#include "maprewrite/file_layer/names/leftover_name.h"
#include "maprewrite/file_layer/stream/windows_files.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_win32.h"
#include "shell/file_name.h"

namespace fw {

// In the user's own folder for temporary files, which Windows gives the
// user alone, shared with nobody and deleted when its handle closes.
TResult<TFileHandle> UnnamedFile(const TFileSystem& files) {
  TSystemCalls& calls = files.Calls();
  wchar_t folder[MAX_PATH + 1];
  const DWORD size = calls.GetTempPathW(MAX_PATH + 1, folder);
  if (size == 0) return SystemFailure(TFailureKind::kWrite);
  // On success the size leaves out the closing null, so it is at most MAX_PATH; a larger one is
  // the room needed, and folder holds no usable path.
  if (size > MAX_PATH) return FailureOf(TFailureKind::kWrite, std::errc::filename_too_long);
  static std::uint64_t counter = 0;
  const std::wstring stem = std::wstring(folder) + NativeTextOf(files.ProgramName()) + L"-";
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::wstring path = stem + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter) + L".tmp";
    // CREATE_NEW refuses a name already in use, so deletion on close can't fall on a file that was
    // there before.
    const HANDLE handle =
        calls.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (handle != INVALID_HANDLE_VALUE) return TFileHandle(calls, AdoptHandle(calls, handle));
    const TFailure failure = SystemFailure(TFailureKind::kWrite);
    // Only a taken name is worth another try; other errors end the loop.
    if (WindowsError(failure) != ERROR_FILE_EXISTS) return failure;
  }
  return FailureOf(TFailureKind::kWrite, std::errc::file_exists);
}

}  // namespace fw
