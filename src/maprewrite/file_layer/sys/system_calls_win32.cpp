/*
 * Carries out the file layer's calls on Windows, filling in the arguments that the callers have no
 * say in and passing the result back as it came. How failure shows therefore differs by call: most
 * leave their reason in GetLastError, the security calls return the error code itself, the known
 * folder call returns an HRESULT, and the two descriptor calls follow the C runtime with -1 and
 * errno. The object keeps no state, so one shared instance serves the program.
 */
#include "maprewrite/file_layer/sys/system_calls_win32.h"

#include <aclapi.h>
#include <io.h>
#include <shlobj.h>

#include <array>

#include "maprewrite/file_layer/sys/file_system.h"

namespace fw {
std::string_view SystemCallName(TSystemCall call) {
  // The enum's value is the index, so the names must keep the order of TSystemCall. The two DACL
  // entries are marked apart because they reach the same system functions as the owner ones.
  static constexpr std::array<std::string_view, kSystemCallKinds> kNames = {
      "CreateFileW",
      "ReadFile",
      "WriteFile",
      "FlushFileBuffers",
      "GetFileType",
      "GetFileInformationByHandle",
      "SetFileInformationByHandle",
      "SetFilePointerEx",
      "SetEndOfFile",
      "MoveFileExW",
      "DeleteFileW",
      "GetSecurityInfo",
      "SetSecurityInfo",
      "CloseHandle",
      "ReOpenFile",
      "GetSecurityInfo (DACL)",
      "SetSecurityInfo (DACL)",
      "GetFileInformationByHandleEx",
      "FindFirstStreamW",
      "FindNextStreamW",
      "FindClose",
      "GetFinalPathNameByHandleW",
      "GetFullPathNameW",
      "DuplicateHandle",
      "CreateDirectoryW",
      "GetFileAttributesW",
      "GetFileSizeEx",
      "GetTempPathW",
      "SHGetKnownFolderPath",
      "_open_osfhandle",
      "_close"};
  return kNames[static_cast<std::size_t>(call)];
}

HANDLE TSystemCalls::CreateFileW(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                                 DWORD flags) {
  // The null security attributes give a new file the default security and a handle that child
  // processes do not inherit. Failure is INVALID_HANDLE_VALUE, not null.
  return ::CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
}
// With at given, the read starts at the offset it holds, and a read at the end of the file fails
// with ERROR_HANDLE_EOF instead of succeeding with 0 bytes.
BOOL TSystemCalls::ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* got, OVERLAPPED* at) {
  return ::ReadFile(file, buffer, count, got, at);
}
BOOL TSystemCalls::WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* put,
                             OVERLAPPED* at) {
  return ::WriteFile(file, buffer, count, put, at);
}
// The leading :: matters here and in the other forwarders: without it the name would find the
// member, which would call itself without end.
BOOL TSystemCalls::FlushFileBuffers(HANDLE file) { return ::FlushFileBuffers(file); }
// FILE_TYPE_UNKNOWN can be an answer or a failure; only GetLastError tells them apart.
DWORD TSystemCalls::GetFileType(HANDLE file) { return ::GetFileType(file); }
BOOL TSystemCalls::GetFileInformationByHandle(HANDLE file,
                                              BY_HANDLE_FILE_INFORMATION* information) {
  return ::GetFileInformationByHandle(file, information);
}
BOOL TSystemCalls::SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                              void* information, DWORD size) {
  return ::SetFileInformationByHandle(file, kind, information, size);
}
BOOL TSystemCalls::SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position,
                                    DWORD method) {
  return ::SetFilePointerEx(file, distance, position, method);
}
// Cuts or extends the file at the current file pointer, so SetFilePointerEx has to come first.
BOOL TSystemCalls::SetEndOfFile(HANDLE file) { return ::SetEndOfFile(file); }
BOOL TSystemCalls::MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) {
  return ::MoveFileExW(from, to, flags);
}
BOOL TSystemCalls::DeleteFileW(const wchar_t* name) { return ::DeleteFileW(name); }
// The owner points into the descriptor, so it is valid only until the caller frees that with
// LocalFree.
DWORD TSystemCalls::GetSecurityInfo(HANDLE file, PSID* owner, PSECURITY_DESCRIPTOR* descriptor) {
  return ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                           nullptr, nullptr, descriptor);
}
DWORD TSystemCalls::SetSecurityInfo(HANDLE file, PSID owner) {
  return ::SetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                           nullptr, nullptr);
}
BOOL TSystemCalls::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }
// Gives a new open of the same file with its own access and sharing, which must agree with the
// handles already open.
HANDLE TSystemCalls::ReOpenFile(HANDLE file, DWORD access, DWORD share) {
  return ::ReOpenFile(file, access, share, 0);
}
// A null dacl on success means the file has none, which grants everyone full access; an empty list
// grants none.
DWORD TSystemCalls::GetDaclSecurityInfo(HANDLE file, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
  return ::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                           nullptr, descriptor);
}
// The caller passes the flags whole, so that it can also say whether the list is protected from
// inheritance.
DWORD TSystemCalls::SetDaclSecurityInfo(HANDLE file, SECURITY_INFORMATION which, PACL dacl) {
  return ::SetSecurityInfo(file, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
}
BOOL TSystemCalls::GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                void* information, DWORD size) {
  return ::GetFileInformationByHandleEx(file, kind, information, size);
}
// A search that succeeds must be ended with FindClose, not CloseHandle.
HANDLE TSystemCalls::FindFirstStreamW(const wchar_t* name, WIN32_FIND_STREAM_DATA* stream) {
  return ::FindFirstStreamW(name, FindStreamInfoStandard, stream, 0);
}
// FALSE with ERROR_HANDLE_EOF is the normal end of the streams, not a failure.
BOOL TSystemCalls::FindNextStreamW(HANDLE search, WIN32_FIND_STREAM_DATA* stream) {
  return ::FindNextStreamW(search, stream);
}
BOOL TSystemCalls::FindClose(HANDLE search) { return ::FindClose(search); }
// Returns the length without the null, or, if the buffer is too small, the size needed with it: a
// path of 10 characters gives 10 in a buffer of 11, but 11 in a buffer of 10.
DWORD TSystemCalls::GetFinalPathNameByHandleW(HANDLE file, wchar_t* path, DWORD size, DWORD flags) {
  return ::GetFinalPathNameByHandleW(file, path, size, flags);
}
DWORD TSystemCalls::GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* path) {
  return ::GetFullPathNameW(name, size, path, nullptr);
}
BOOL TSystemCalls::DuplicateHandle(HANDLE source, HANDLE* copy) {
  // DUPLICATE_SAME_ACCESS makes the 0 for access ignored. The copy shares the source's file
  // pointer, unlike a handle from ReOpenFile.
  return ::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS);
}
BOOL TSystemCalls::CreateDirectoryW(const wchar_t* name) {
  return ::CreateDirectoryW(name, nullptr);
}
DWORD TSystemCalls::GetFileAttributesW(const wchar_t* name) { return ::GetFileAttributesW(name); }
BOOL TSystemCalls::GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  return ::GetFileSizeEx(file, size);
}
DWORD TSystemCalls::GetTempPathW(DWORD size, wchar_t* path) { return ::GetTempPathW(size, path); }
// The caller frees the path with CoTaskMemFree, even after a failure.
HRESULT TSystemCalls::GetKnownFolderPath(const GUID& folder, PWSTR* path) {
  return ::SHGetKnownFolderPath(folder, 0, nullptr, path);
}
// On success the descriptor owns the handle: Close then closes both, and CloseHandle must not be
// called on it as well.
int TSystemCalls::OpenOsfHandle(HANDLE handle, int flags) {
  return ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
}
int TSystemCalls::Close(int fd) { return ::_close(fd); }

TSystemCalls& SystemsOwnCalls() {
  static TSystemCalls calls;
  return calls;
}

}  // namespace fw
