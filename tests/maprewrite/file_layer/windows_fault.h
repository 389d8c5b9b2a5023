// What the tests of the Windows file layer share: the content before and
// after, calls that fail where a test says, and a rewrite with a given set
// of calls.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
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
#include "windows_text.h"

namespace fw {

using mapfix_test::ReadFileBytes;
using mapfix_test::TScratchDir;
using mapfix_test::WriteFileBytes;

// Runs a map file rewrite on top of system calls that can be made to fail one by one, and tells
// which error class came out. RewriteWith gives the call object to the application; each override
// there asks Fails once, naming only its kind of call, and either reports a failure or passes the
// arguments on unchanged. Fails is not told the file or handle, so a derived class picks a call by
// its kind and by its own count or state. The three closing calls ask after the real call, the
// others before it.
const std::string kOld =
    "A\x1b"
    "B\nC";
// What kOld becomes when byte 27 is replaced by 44, a comma: both line ends are CR LF, and the
// last line gains one, so 5 bytes grow to 8. The literal of kOld is split after \x1b because the B
// would otherwise be read as a third hex digit.
const std::string kNew = "A,B\r\nC\r\n";

// The system's calls, each asking Fails first whether to fail instead,
// with the error Fails has set; a derived class chooses which.
class TFaultingCalls : public TSystemCalls {
 public:
  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                     DWORD flags) override {
    // The real call is skipped, so a failed open has neither created nor truncated anything.
    if (Fails(TSystemCall::kCreateFile)) return INVALID_HANDLE_VALUE;
    return TSystemCalls::CreateFileW(name, access, share, disposition, flags);
  }
  BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* got, OVERLAPPED* at) override {
    if (Fails(TSystemCall::kReadFile)) return FALSE;
    return TSystemCalls::ReadFile(file, buffer, count, got, at);
  }
  BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* put,
                 OVERLAPPED* at) override {
    // Fails before a single byte goes out and leaves put unset: this stands for a write that did
    // nothing, not for a short one.
    if (Fails(TSystemCall::kWriteFile)) return FALSE;
    return TSystemCalls::WriteFile(file, buffer, count, put, at);
  }
  BOOL FlushFileBuffers(HANDLE file) override {
    if (Fails(TSystemCall::kFlushFileBuffers)) return FALSE;
    return TSystemCalls::FlushFileBuffers(file);
  }
  DWORD GetFileType(HANDLE file) override {
    // The system can also give this value for a handle it did look at; only a last error other
    // than NO_ERROR marks it as a failure, so Fails has to set one.
    if (Fails(TSystemCall::kGetFileType)) return FILE_TYPE_UNKNOWN;
    return TSystemCalls::GetFileType(file);
  }
  BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) override {
    if (Fails(TSystemCall::kGetFileInformationByHandle)) return FALSE;
    return TSystemCalls::GetFileInformationByHandle(file, information);
  }
  BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                  DWORD size) override {
    // Every information class counts as the same kind, so a count of these calls runs across all
    // of them.
    if (Fails(TSystemCall::kSetFileInformationByHandle)) return FALSE;
    return TSystemCalls::SetFileInformationByHandle(file, kind, information, size);
  }
  BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position,
                        DWORD method) override {
    if (Fails(TSystemCall::kSetFilePointerEx)) return FALSE;
    return TSystemCalls::SetFilePointerEx(file, distance, position, method);
  }
  BOOL SetEndOfFile(HANDLE file) override {
    if (Fails(TSystemCall::kSetEndOfFile)) return FALSE;
    return TSystemCalls::SetEndOfFile(file);
  }
  BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) override {
    // Nothing has moved: the source keeps its name and an existing target its content.
    if (Fails(TSystemCall::kMoveFileEx)) return FALSE;
    return TSystemCalls::MoveFileExW(from, to, flags);
  }
  BOOL DeleteFileW(const wchar_t* name) override {
    if (Fails(TSystemCall::kDeleteFile)) return FALSE;
    return TSystemCalls::DeleteFileW(name);
  }
  // These two report their error as their result.
  DWORD GetSecurityInfo(HANDLE file, PSID* owner, PSECURITY_DESCRIPTOR* descriptor) override {
    // Fails must have set a nonzero error here: 0 is ERROR_SUCCESS, and the caller would take
    // owner and descriptor as filled in.
    if (Fails(TSystemCall::kGetSecurityInfo)) return ::GetLastError();
    return TSystemCalls::GetSecurityInfo(file, owner, descriptor);
  }
  DWORD SetSecurityInfo(HANDLE file, PSID owner) override {
    if (Fails(TSystemCall::kSetSecurityInfo)) return ::GetLastError();
    return TSystemCalls::SetSecurityInfo(file, owner);
  }
  // A close that reports a failure has still closed the handle.
  BOOL CloseHandle(HANDLE handle) override {
    const BOOL closed = TSystemCalls::CloseHandle(handle);
    // The handle is closed first, so a run with a fault leaks none and the file is not held open
    // against later steps. Fails runs after the real close, so when it returns false it must leave
    // the last error alone, or a genuine failure would lose its reason.
    return Fails(TSystemCall::kCloseHandle) ? FALSE : closed;
  }
  HANDLE ReOpenFile(HANDLE file, DWORD access, DWORD share) override {
    if (Fails(TSystemCall::kReOpenFile)) return INVALID_HANDLE_VALUE;
    return TSystemCalls::ReOpenFile(file, access, share);
  }
  DWORD GetDaclSecurityInfo(HANDLE file, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) override {
    if (Fails(TSystemCall::kGetDaclSecurityInfo)) return ::GetLastError();
    return TSystemCalls::GetDaclSecurityInfo(file, dacl, descriptor);
  }
  DWORD SetDaclSecurityInfo(HANDLE file, SECURITY_INFORMATION which, PACL dacl) override {
    if (Fails(TSystemCall::kSetDaclSecurityInfo)) return ::GetLastError();
    return TSystemCalls::SetDaclSecurityInfo(file, which, dacl);
  }
  BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                    DWORD size) override {
    if (Fails(TSystemCall::kGetFileInformationByHandleEx)) return FALSE;
    return TSystemCalls::GetFileInformationByHandleEx(file, kind, information, size);
  }
  HANDLE FindFirstStreamW(const wchar_t* name, WIN32_FIND_STREAM_DATA* stream) override {
    if (Fails(TSystemCall::kFindFirstStream)) return INVALID_HANDLE_VALUE;
    return TSystemCalls::FindFirstStreamW(name, stream);
  }
  BOOL FindNextStreamW(HANDLE search, WIN32_FIND_STREAM_DATA* stream) override {
    // FALSE is also how the list of streams ends, with ERROR_HANDLE_EOF; the error set by Fails is
    // what tells a fault from that end.
    if (Fails(TSystemCall::kFindNextStream)) return FALSE;
    return TSystemCalls::FindNextStreamW(search, stream);
  }
  BOOL FindClose(HANDLE search) override {
    const BOOL closed = TSystemCalls::FindClose(search);
    return Fails(TSystemCall::kFindClose) ? FALSE : closed;
  }
  DWORD GetFinalPathNameByHandleW(HANDLE file, wchar_t* path, DWORD size, DWORD flags) override {
    if (Fails(TSystemCall::kGetFinalPathNameByHandle)) return 0;
    return TSystemCalls::GetFinalPathNameByHandleW(file, path, size, flags);
  }
  DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* path) override {
    if (Fails(TSystemCall::kGetFullPathName)) return 0;
    return TSystemCalls::GetFullPathNameW(name, size, path);
  }
  BOOL DuplicateHandle(HANDLE source, HANDLE* copy) override {
    if (Fails(TSystemCall::kDuplicateHandle)) return FALSE;
    return TSystemCalls::DuplicateHandle(source, copy);
  }
  BOOL CreateDirectoryW(const wchar_t* name) override {
    if (Fails(TSystemCall::kCreateDirectory)) return FALSE;
    return TSystemCalls::CreateDirectoryW(name);
  }
  DWORD GetFileAttributesW(const wchar_t* name) override {
    // A missing file gives this same value, so the last error decides whether the caller sees an
    // absence or a failure.
    if (Fails(TSystemCall::kGetFileAttributes)) return INVALID_FILE_ATTRIBUTES;
    return TSystemCalls::GetFileAttributesW(name);
  }
  BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) override {
    if (Fails(TSystemCall::kGetFileSizeEx)) return FALSE;
    return TSystemCalls::GetFileSizeEx(file, size);
  }
  DWORD GetTempPathW(DWORD size, wchar_t* path) override {
    if (Fails(TSystemCall::kGetTempPath)) return 0;
    return TSystemCalls::GetTempPathW(size, path);
  }
  HRESULT GetKnownFolderPath(const GUID& folder, PWSTR* path) override {
    // The path is set to null on failure, so a caller that frees it in either case frees nothing.
    if (Fails(TSystemCall::kGetKnownFolderPath)) {
      *path = nullptr;
      // The error travels in the result: ERROR_ACCESS_DENIED, 5, becomes 0x80070005, which FAILED
      // accepts, while 0 would become S_OK.
      return HRESULT_FROM_WIN32(::GetLastError());
    }
    return TSystemCalls::GetKnownFolderPath(folder, path);
  }
  // The run-time's table full: the handle stays the caller's.
  int OpenOsfHandle(HANDLE handle, int flags) override {
    // The run-time reports through errno, so the reason is EMFILE here whatever last error Fails
    // has set.
    if (Fails(TSystemCall::kOpenOsfHandle)) {
      errno = EMFILE;
      return -1;
    }
    return TSystemCalls::OpenOsfHandle(handle, flags);
  }
  // As CloseHandle, the descriptor is gone all the same.
  int Close(int fd) override {
    // errno is set only after both the real close and Fails have run, so neither can overwrite it.
    const int closed = TSystemCalls::Close(fd);
    if (!Fails(TSystemCall::kClose)) return closed;
    errno = EIO;
    return -1;
  }

 protected:
  // Whether this call of the kind fails; when it does, the error is set.
  virtual bool Fails(TSystemCall kind) = 0;
};

// Rewrites the file with the given calls in force; the class name of the
// error it raised, or "" when it succeeded.
inline std::string RewriteWith(TSystemCalls& calls, const std::string& path) {
  try {
    // Built inside the try, so an error raised while the application is set up is reported like
    // one from the rewrite. Anything not derived from Exception passes through to the test.
    mapfix::TMyApplication application(calls);
    application.RewriteMapFile(path, 27, 44);
  } catch (const Exception& error) {
    return std::string(error.ClassName());
  }
  // An empty result means that nothing was raised, not that no call failed: a fault the rewrite
  // tolerates ends here too.
  return "";
}

}  // namespace fw
