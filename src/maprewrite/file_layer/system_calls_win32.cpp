/*
 * Passes file operations straight to Windows and supplies the arguments that the narrower member
 * signatures leave out. Nothing runs between a system call and its return, so the caller can still
 * read the thread's last error. The members are virtual and the shared object at the end holds no
 * data, so a fake can override one call and inherit the real behaviour of the others.
 */
#include "maprewrite/file_layer/system_calls_win32.h"

#include <aclapi.h>

#include <array>

#include "maprewrite/file_layer/file_system.h"

namespace fw {
// The enumerator's value is the index, so the names must stand in the enum's order: kWriteFile is
// 2 and picks the third entry, "WriteFile".
std::string_view SystemCallName(TSystemCall call) {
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
      "CloseHandle"};
  return kNames[static_cast<std::size_t>(call)];
}

HANDLE TSystemCalls::CreateFileW(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                                 DWORD flags) {
  return ::CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
}
// The leading :: is essential here: without it the name would find this member again, and the call
// would recurse without end.
BOOL TSystemCalls::ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* got, OVERLAPPED* at) {
  return ::ReadFile(file, buffer, count, got, at);
}
BOOL TSystemCalls::WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* put,
                             OVERLAPPED* at) {
  return ::WriteFile(file, buffer, count, put, at);
}
BOOL TSystemCalls::FlushFileBuffers(HANDLE file) { return ::FlushFileBuffers(file); }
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
// Cuts or extends the file at the handle's current position, so SetFilePointerEx has to come
// first.
BOOL TSystemCalls::SetEndOfFile(HANDLE file) { return ::SetEndOfFile(file); }
BOOL TSystemCalls::MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) {
  return ::MoveFileExW(from, to, flags);
}
BOOL TSystemCalls::DeleteFileW(const wchar_t* name) { return ::DeleteFileW(name); }
// The owner returned points into the descriptor, so it is valid only until the caller frees that
// with LocalFree. The error is the return value, not GetLastError.
DWORD TSystemCalls::GetSecurityInfo(HANDLE file, PSID* owner, PSECURITY_DESCRIPTOR* descriptor) {
  return ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                           nullptr, nullptr, descriptor);
}
DWORD TSystemCalls::SetSecurityInfo(HANDLE file, PSID owner) {
  // Only the owner flag is given, so the null group and ACLs are ignored rather than applied.
  return ::SetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                           nullptr, nullptr);
}
BOOL TSystemCalls::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

TSystemCalls& SystemsOwnCalls() {
  // Built on the first call, with initialization that is thread-safe; later calls return the same
  // object.
  static TSystemCalls calls;
  return calls;
}

}  // namespace fw
