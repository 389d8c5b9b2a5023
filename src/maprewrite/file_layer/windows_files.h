// Helpers the Windows file layer shares among its files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "maprewrite/file_layer/file_stream.h"

namespace fw {

// The Win32 handle beneath a descriptor of the C run-time.
[[nodiscard]] HANDLE NativeHandle(int fd);
// A descriptor that owns the handle from now on; -1, with the handle
// closed, when there is none to give.
[[nodiscard]] int AdoptHandle(HANDLE handle);

// The identity and size of an open file; false when they cannot be had.
[[nodiscard]] bool StatusOf(HANDLE handle, TFileStatus& status);
// The same file (volume and file index) with the same size and last-write
// time: a write since moves the time, an edit that saves a new file moves
// the index.
[[nodiscard]] bool IsUnchanged(const TFileStatus& before, const TFileStatus& now);

// Writes all the bytes at the offset; false when a write fails or writes
// nothing.
[[nodiscard]] bool WriteAllAt(HANDLE handle, std::string_view bytes, std::uint64_t offset);
// Moves the end of the file; growing it reserves the room on disk.
[[nodiscard]] bool SetSize(HANDLE handle, std::uint64_t size);

}  // namespace fw
