// Helpers the Windows file layer shares among its files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/file_result.h"

namespace fw {

// The Windows error a failure carries; ERROR_SUCCESS, which no check
// matches, for a failure that no Windows call reported.
[[nodiscard]] inline DWORD WindowsError(const TFailure& failure) {
  return failure.reason.category() == std::system_category()
             ? static_cast<DWORD>(failure.reason.value())
             : ERROR_SUCCESS;
}

// A failure for an error that a call returned rather than set.
[[nodiscard]] inline TFailure WindowsFailure(TFailureKind kind, DWORD error) {
  return {kind, {static_cast<int>(error), std::system_category()}};
}

// The Win32 handle beneath a descriptor of the C run-time.
[[nodiscard]] HANDLE NativeHandle(int fd);
// A descriptor that owns the handle from now on; -1, with the handle
// closed, when there is none to give.
[[nodiscard]] int AdoptHandle(TSystemCalls& calls, HANDLE handle);

// The identity and size of an open file; a kOpen failure when they cannot
// be had.
[[nodiscard]] TResult<TFileStatus> StatusOf(TSystemCalls& calls, HANDLE handle);
// The same file (volume and file index) with the same size and last-write
// time: a write since moves the time, an edit that saves a new file moves
// the index.
[[nodiscard]] bool IsUnchanged(const TFileStatus& before, const TFileStatus& now);

// Whether the open file (opened with DELETE access) goes when its last
// handle closes. A kWrite failure.
[[nodiscard]] TStatus SetDeleteOnClose(TSystemCalls& calls, HANDLE handle, bool value);
// Renames the open file (opened with DELETE access) to path through its
// handle, with the call of the kind given (FileRenameInfo, or 22 for
// FileRenameInfoEx) and its flags (for FileRenameInfo, 1 to replace what has
// the name). A kWrite failure, with the system's error, when it is refused.
[[nodiscard]] TStatus RenameByHandle(TSystemCalls& calls, HANDLE handle, const std::wstring& path,
                                     FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags);

// Moves the end of the file; growing it reserves the room on disk. A
// kWrite failure.
[[nodiscard]] TStatus SetSize(TSystemCalls& calls, HANDLE handle, std::uint64_t size);

// A note in the user's journal folder (rewrite_journal_win32.cpp) that the
// new file at temporary_path, whose status is temporary, is about to take
// the place of the file whose status is target. From the moment the new
// file stops deleting itself to its rename, a kill leaves it; the next run
// on the file removes it by the note, and nothing that was not noted.
// True once noted; false where there is no place for notes (no state
// folder, or one the user's folder refuses), the rename going on without;
// a kWrite failure, with nothing noted, where a note could not be written
// there (a full disk, no handles left): the rename must not go on then.
[[nodiscard]] TResult<bool> NoteReplacement(const TFileSystem& files, const TFileStatus& target,
                                            const std::wstring& temporary_path,
                                            const TFileStatus& temporary);
// Takes the note away once the rename is done or given up.
void ForgetReplacement(const TFileSystem& files, const TFileStatus& target);
// Removes the new file that a noted replacement of the file at target_path,
// whose status is target, left: only the very file noted, still under the
// name noted, beside it. Then takes the note away.
void RemoveNotedLeftover(const TFileSystem& files, const TFileStatus& target,
                         const std::wstring& target_path);

}  // namespace fw
