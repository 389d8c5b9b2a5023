#include "maprewrite/file_layer/stream/file_stream.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>

#include "maprewrite/file_layer/stream/name_resolution_posix.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {

TResult<std::size_t> ReadFullyAt(TSystemCalls& calls, int fd, void* buffer, std::size_t count,
                                 off_t offset) noexcept {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got =
        calls.Pread(fd, static_cast<char*>(buffer) + done, std::min(count - done, kMaxReadSize),
                    offset + static_cast<off_t>(done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return SystemFailure(TFailureKind::kRead);
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

TStatus WriteFullyAt(TSystemCalls& calls, int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const std::size_t count = std::min(bytes.size(), kWriteChunkSize);
    const ssize_t put = calls.Pwrite(fd, bytes.data(), count, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return SystemFailure(TFailureKind::kWrite);
    if (put == 0) return FailureOf(TFailureKind::kWrite, std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
  return {};
}

void SendToDisk(TSystemCalls& calls, int fd, std::uint64_t offset, std::uint64_t count) {
  (void)calls.SyncFileRange(fd, static_cast<off_t>(offset), static_cast<off_t>(count),
                            SYNC_FILE_RANGE_WRITE);
}

std::shared_ptr<THandleStream> UnlockedStreamOf(TSystemCalls& calls, int fd) {
  TFileHandle own(calls, calls.DupCloexec(fd));
  if (!own.IsOpen()) return nullptr;
  (void)calls.Flock(own.Fd(), LOCK_UN);
  return std::make_shared<THandleStream>(calls, std::move(own));
}

TFileHandle::~TFileHandle() {
  if (fd_ >= 0) calls_->Close(fd_);
}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) calls_->Close(fd_);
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
  for (;;) {
    const ssize_t put = calls_.Write(handle_.Fd(), buffer, std::min(count, kWriteChunkSize));
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return 0;
  }
}

namespace {

constexpr int kOpenFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// On overlayfs the first open for writing copies a file of the lower layer
// up, which gives it a new change time and, to a file with several links,
// a copy of its own that the other names do not share.
bool IsOverlay(TSystemCalls& calls, int fd) {
  struct statfs system {};
  return calls.Fstatfs(fd, &system) == 0 && system.f_type == OVERLAYFS_SUPER_MAGIC;
}

}  // namespace

void TFileStream::OpenToRead(TSystemCalls& calls) {
  const TFileName& file_name = name_;
  // Non-blocking, so that opening a FIFO or a device cannot wait forever;
  // anything but a regular file is refused before a byte is read.
  TFileHandle handle =
      OpenPath(calls, file_name.Native(), O_RDONLY | kOpenFlags).OrRaise(file_name.Bytes());
  if (calls.Fstat(handle.Fd(), &status_) != 0 || !S_ISREG(status_.st_mode)) {
    RaiseOpenError(file_name);
  }
  // Copied up now, where that may be done, so that what is recorded is
  // the file the save will write: its copy-up is nobody else's change.
  if (status_.st_nlink == 1 && IsOverlay(calls, handle.Fd())) {
    TResult<TFileHandle> upper = OpenPath(calls, file_name.Native(), O_RDWR | kOpenFlags);
    struct stat status {};
    if (upper && calls.Fstat(upper->Fd(), &status) == 0 && S_ISREG(status.st_mode)) {
      handle = std::move(*upper);
      status_ = status;
    }
  }
  if (calls.Flock(handle.Fd(), LOCK_SH | LOCK_NB) != 0) RaiseOpenError(file_name);
  SetHandle(std::move(handle));
}

// The read's descriptor keeps its shared lock, which a second descriptor of
// our own would conflict with: that lock becomes the exclusive one.
void TFileStream::ClaimToWrite(TSystemCalls& calls, TFileStream* read) {
  const TFileName& file_name = name_;
  const int lock_fd = read != nullptr ? read->Handle() : -1;
  // A copy-up would split the names of a linked file: refused before it.
  if (lock_fd >= 0) {
    struct stat claimed {};
    if (calls.Fstat(lock_fd, &claimed) != 0 ||
        (claimed.st_nlink > 1 && IsOverlay(calls, lock_fd))) {
      RaiseCreateError(file_name);
    }
  }
  // Opening without truncating tests exactly what truncating would have
  // tested, and leaves the content alone.
  TResult<TFileHandle> opened = OpenPath(calls, file_name.Native(), O_RDWR | kOpenFlags);
  if (!opened) {
    if (opened.Failure().reason == std::errc::no_such_file_or_directory) return;
    RaiseCreateError(file_name);
  }
  TFileHandle handle = std::move(*opened);
  if (calls.Fstat(handle.Fd(), &status_) != 0 || !S_ISREG(status_.st_mode) ||
      calls.Flock(lock_fd >= 0 ? lock_fd : handle.Fd(), LOCK_EX | LOCK_NB) != 0) {
    RaiseCreateError(file_name);
  }
  SetHandle(std::move(handle));
}

}  // namespace fw
