// The Windows calls through which files are read and replaced.
//
// Every call goes through one object, handed down in a TFileSystem
// (file_system.h), so that tests can make any single call fail the way a
// real disk, sharing conflict or permission would, and check that the file
// survives. The system's own object (SystemsOwnCalls) calls the system
// directly. Each member has the call's own arguments and results,
// with the error for GetLastError set on failure. The POSIX build has the
// same mechanism over its own calls (system_calls_linux.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string_view>

namespace fw {

// One kind per member of TSystemCalls, for fakes that count and fail calls.
enum class TSystemCall {
  kCreateFile,
  kReadFile,
  kWriteFile,
  kFlushFileBuffers,
  kGetFileType,
  kGetFileInformationByHandle,
  kSetFileInformationByHandle,
  kSetFilePointerEx,
  kSetEndOfFile,
  kMoveFileEx,
  kDeleteFile,
  kGetSecurityInfo,
  kSetSecurityInfo,
  kCloseHandle,
  kReOpenFile,
  kGetDaclSecurityInfo,
  kSetDaclSecurityInfo,
  kGetFileInformationByHandleEx,
  kFindFirstStream,
  kFindNextStream,
  kFindClose,
  kGetFinalPathNameByHandle,
  kGetFullPathName,
  kDuplicateHandle,
  kCreateDirectory,
  kGetFileAttributes,
  kGetFileSizeEx,
  kGetTempPath,
  kGetKnownFolderPath,
  kOpenOsfHandle,
  kClose,
};
inline constexpr int kSystemCallKinds = static_cast<int>(TSystemCall::kClose) + 1;

// The member's name, for test messages.
std::string_view SystemCallName(TSystemCall call);

class TSystemCalls {
 public:
  TSystemCalls() = default;
  TSystemCalls(const TSystemCalls&) = delete;
  TSystemCalls& operator=(const TSystemCalls&) = delete;
  TSystemCalls(TSystemCalls&&) = delete;
  TSystemCalls& operator=(TSystemCalls&&) = delete;
  virtual ~TSystemCalls() = default;

  // No security attributes and no template file: the program never uses them.
  virtual HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                             DWORD flags);
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* got, OVERLAPPED* at);
  virtual BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* put, OVERLAPPED* at);
  virtual BOOL FlushFileBuffers(HANDLE file);
  virtual DWORD GetFileType(HANDLE file);
  virtual BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
  virtual BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                          void* information, DWORD size);
  virtual BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position,
                                DWORD method);
  virtual BOOL SetEndOfFile(HANDLE file);
  // No backup file, no exclusions.
  virtual BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags);
  virtual BOOL DeleteFileW(const wchar_t* name);
  // The owner part of a file's security only; ERROR_SUCCESS or an error.
  virtual DWORD GetSecurityInfo(HANDLE file, PSID* owner, PSECURITY_DESCRIPTOR* descriptor);
  virtual DWORD SetSecurityInfo(HANDLE file, PSID owner);
  virtual BOOL CloseHandle(HANDLE handle);
  // No options.
  virtual HANDLE ReOpenFile(HANDLE file, DWORD access, DWORD share);
  // The DACL part of a file's security only, apart from the owner's
  // calls: a file system without ACLs answers the one and not the other.
  // ERROR_SUCCESS or an error; which also says whether the DACL inherits.
  virtual DWORD GetDaclSecurityInfo(HANDLE file, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor);
  virtual DWORD SetDaclSecurityInfo(HANDLE file, SECURITY_INFORMATION which, PACL dacl);
  virtual BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                            void* information, DWORD size);
  // The standard information, no flags.
  virtual HANDLE FindFirstStreamW(const wchar_t* name, WIN32_FIND_STREAM_DATA* stream);
  virtual BOOL FindNextStreamW(HANDLE search, WIN32_FIND_STREAM_DATA* stream);
  virtual BOOL FindClose(HANDLE search);
  virtual DWORD GetFinalPathNameByHandleW(HANDLE file, wchar_t* path, DWORD size, DWORD flags);
  // No file part asked for.
  virtual DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* path);
  // Within this process, with the same access, not inherited.
  virtual BOOL DuplicateHandle(HANDLE source, HANDLE* copy);
  // No security attributes.
  virtual BOOL CreateDirectoryW(const wchar_t* name);
  virtual DWORD GetFileAttributesW(const wchar_t* name);
  virtual BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
  virtual DWORD GetTempPathW(DWORD size, wchar_t* path);
  // SHGetKnownFolderPath with no flags and no token; an HRESULT. The path
  // is the caller's to free with CoTaskMemFree, also on a failure.
  virtual HRESULT GetKnownFolderPath(const GUID& folder, PWSTR* path);
  // The C run-time's _open_osfhandle and _close: a descriptor is a slot
  // in its table, and the table can be full. -1 on a failure, with errno
  // set; the close has released the slot all the same.
  virtual int OpenOsfHandle(HANDLE handle, int flags);
  virtual int Close(int fd);
};

}  // namespace fw
