// Streams over files on Windows. A descriptor is the C run-time's over a
// Win32 handle, so that the stream classes keep one shape on both systems;
// every file call goes to the handle itself, through the calls handed down.
#include <io.h>
#include <windows.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/stream/windows_files.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_win32.h"

namespace fw {
namespace {

// The position of a read or write that leaves the file's own alone.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  // NOLINTBEGIN(cppcoreguidelines-pro-type-union-access): the system's layout
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // NOLINTEND(cppcoreguidelines-pro-type-union-access)
  return at;
}

}  // namespace

HANDLE NativeHandle(int fd) {
  // The run-time hands the handle over as an integer.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

int AdoptHandle(TSystemCalls& calls, HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int fd = calls.OpenOsfHandle(handle, _O_BINARY);
  if (fd < 0) {
    calls.CloseHandle(handle);
    // The run-time's table is full, which its callers tell as the system's
    // own shortage of handles.
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

TResult<TFileStatus> StatusOf(TSystemCalls& calls, HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (calls.GetFileInformationByHandle(handle, &information) == 0) {
    return SystemFailure(TFailureKind::kOpen);
  }
  TFileStatus status{};
  status.st_size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  status.volume = information.dwVolumeSerialNumber;
  status.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  status.last_write = (std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                      information.ftLastWriteTime.dwLowDateTime;
  status.links = information.nNumberOfLinks;
  status.attributes = information.dwFileAttributes;
  return status;
}

bool IsUnchanged(const TFileStatus& before, const TFileStatus& now) {
  return before.volume == now.volume && before.index == now.index &&
         before.st_size == now.st_size && before.last_write == now.last_write;
}

TStatus WriteFullyAt(TSystemCalls& calls, int fd, std::string_view bytes, std::uint64_t offset) {
  const HANDLE handle = NativeHandle(fd);
  while (!bytes.empty()) {
    const auto count = static_cast<DWORD>(std::min(bytes.size(), kWriteChunkSize));
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    if (calls.WriteFile(handle, bytes.data(), count, &put, &at) == 0) {
      return SystemFailure(TFailureKind::kWrite);
    }
    if (put == 0) return FailureOf(TFailureKind::kWrite, std::errc::io_error);
    bytes.remove_prefix(put);
    offset += put;
  }
  return {};
}

TStatus RenameByHandle(TSystemCalls& calls, HANDLE handle, const std::wstring& path,
                       FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags) {
  const std::size_t size = sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(size, 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, path.c_str(), path.size() * sizeof(wchar_t));
  // The flags (or ReplaceIfExists, a byte at the same place) come first.
  std::memcpy(buffer.data(), &flags, sizeof flags);
  if (calls.SetFileInformationByHandle(handle, kind, rename, static_cast<DWORD>(size)) == 0) {
    return SystemFailure(TFailureKind::kWrite);
  }
  return {};
}

TStatus SetDeleteOnClose(TSystemCalls& calls, HANDLE handle, bool value) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = value ? TRUE : FALSE;
  if (calls.SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                       sizeof disposition) == 0) {
    return SystemFailure(TFailureKind::kWrite);
  }
  return {};
}

TStatus SetSize(TSystemCalls& calls, HANDLE handle, std::uint64_t size) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(size);
  if (calls.SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) == 0 ||
      calls.SetEndOfFile(handle) == 0) {
    return SystemFailure(TFailureKind::kWrite);
  }
  return {};
}

// Windows takes no hint: a flush writes what is still to be written.
void SendToDisk(TSystemCalls& /*calls*/, int /*fd*/, std::uint64_t /*offset*/,
                std::uint64_t /*count*/) {}

std::shared_ptr<THandleStream> UnlockedStreamOf(TSystemCalls& calls, int fd) {
  HANDLE own = INVALID_HANDLE_VALUE;
  if (calls.DuplicateHandle(NativeHandle(fd), &own) == 0) return nullptr;
  TFileHandle handle(calls, AdoptHandle(calls, own));
  if (!handle.IsOpen()) return nullptr;
  return std::make_shared<THandleStream>(calls, std::move(handle));
}

TResult<std::size_t> ReadFullyAt(TSystemCalls& calls, int fd, void* buffer, std::size_t count,
                                 off_t offset) noexcept {
  const HANDLE handle = NativeHandle(fd);
  std::size_t done = 0;
  while (done < count) {
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(count - done, kMaxReadSize));
    OVERLAPPED at = At(static_cast<std::uint64_t>(offset) + done);
    DWORD got = 0;
    if (calls.ReadFile(handle, static_cast<char*>(buffer) + done, ask, &got, &at) == 0) {
      const TFailure failure = SystemFailure(TFailureKind::kRead);
      if (WindowsError(failure) == ERROR_HANDLE_EOF) break;
      return failure;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

TFileHandle::~TFileHandle() {
  if (fd_ >= 0) (void)calls_->Close(fd_);
}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)calls_->Close(fd_);
    calls_ = other.calls_;
    fd_ = other.Release();
  }
  return *this;
}

bool TFileHandle::Close() {
  const int fd = Release();
  return fd < 0 || calls_->Close(fd) == 0;
}

std::size_t THandleStream::Write(const void* buffer, std::size_t count) {
  DWORD put = 0;
  const auto ask = static_cast<DWORD>(std::min(count, kWriteChunkSize));
  if (calls_.WriteFile(NativeHandle(handle_.Fd()), buffer, ask, &put, nullptr) == 0) return 0;
  return put;
}

void TFileStream::OpenToRead(TSystemCalls& calls) {
  const TFileName& file_name = name_;
  const std::wstring& name = file_name.Native();
  // Others may read the file meanwhile, but not write it. A directory
  // cannot be opened this way; a device (CON, NUL, COM1) or a pipe can,
  // and is refused before a byte is read.
  const HANDLE handle = name.empty()
                            ? INVALID_HANDLE_VALUE
                            : calls.CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  TFileHandle owned(calls, AdoptHandle(calls, handle));
  if (!owned.IsOpen() || calls.GetFileType(handle) != FILE_TYPE_DISK) RaiseOpenError(file_name);
  TResult<TFileStatus> status = StatusOf(calls, handle);
  if (!status || (status->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) RaiseOpenError(file_name);
  status_ = *status;
  SetHandle(std::move(owned));
}

// Windows has no lock to carry over: the read's handle shares no writing,
// so it is closed before the file is opened for writing, and the caller
// compares its status.
void TFileStream::ClaimToWrite(TSystemCalls& calls, TFileStream* read) {
  if (read != nullptr) (void)read->Close();
  const TFileName& file_name = name_;
  const std::wstring& name = file_name.Native();
  // The claim: read and write access with no sharing at all, so that
  // nobody else holds the file while its content is replaced. A file
  // opened by another process in any way fails at once.
  const HANDLE handle = name.empty() ? INVALID_HANDLE_VALUE
                                     : calls.CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                         0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (!name.empty() && (error == ERROR_FILE_NOT_FOUND)) return;
    RaiseCreateError(file_name);
  }
  TFileHandle owned(calls, AdoptHandle(calls, handle));
  // The read-only attribute is checked, not left to the open: Windows
  // refuses the open, but wine, run as root, grants it.
  if (!owned.IsOpen() || calls.GetFileType(handle) != FILE_TYPE_DISK) RaiseCreateError(file_name);
  TResult<TFileStatus> status = StatusOf(calls, handle);
  if (!status || (status->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    RaiseCreateError(file_name);
  }
  status_ = *status;
  SetHandle(std::move(owned));
}

}  // namespace fw
