/*
 * Reads, writes and opens files through Sys(), repeating a read or write that a signal interrupts.
 * A TFileStream checks and locks the file through a local handle, and passes it to the stream only
 * when all of that succeeded. Read raises on failure, while Write returns 0, which WriteBuffer
 * turns into the error.
 */
#include "maprewrite/file_layer/file_stream.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "maprewrite/file_layer/system_calls.h"

namespace fw {

// A result below count means the file ended; an error gives -1 even after some bytes arrived. With
// count 10 at offset 100, a first read of 4 is followed by one for 6 at 104.
ssize_t ReadFullyAt(int fd, void* buffer, std::size_t count, off_t offset) noexcept {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = Sys().Pread(fd, static_cast<char*>(buffer) + done,
                                    std::min(count - done, kMaxReadSize),
                                    offset + static_cast<off_t>(done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

TFileHandle::~TFileHandle() {
  if (fd_ >= 0) Sys().Close(fd_);
}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  // Moved onto itself, the handle would close its descriptor and keep the dead number.
  if (this != &other) {
    if (fd_ >= 0) Sys().Close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

bool TFileHandle::Close() {
  // Released first, so the destructor cannot close the number again, even if this close fails.
  const int fd = Release();
  return fd < 0 || Sys().Close(fd) == 0;
}

std::size_t THandleStream::Read(void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t got = Sys().Read(handle_.Fd(), buffer, std::min(count, kMaxReadSize));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) RaiseReadError();
  }
}

std::size_t THandleStream::Write(const void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t put = Sys().Write(handle_.Fd(), buffer, std::min(count, kWriteChunkSize));
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return 0;
  }
}

TFileStream::TFileStream(const std::string& file_name, TFileMode mode, int lock_fd) {
  if (mode == fmOpenRead) {
    // Non-blocking, so that opening a FIFO or a device cannot wait forever;
    // anything but a regular file is refused before a byte is read.
    TFileHandle handle(
        Sys().Open(file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
    if (!handle.IsOpen() || Sys().Fstat(handle.Fd(), &status_) != 0 || !S_ISREG(status_.st_mode) ||
        Sys().Flock(handle.Fd(), LOCK_SH | LOCK_NB) != 0) {
      RaiseOpenError(file_name);
    }
    SetHandle(std::move(handle));
    return;
  }
  // Opening without truncating tests exactly what truncating would have
  // tested, and leaves the content alone.
  TFileHandle handle(Sys().Open(file_name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
  if (!handle.IsOpen()) {
    // A missing file is no error: the constructor ends without setting a handle.
    if (errno == ENOENT) return;
    RaiseCreateError(file_name);
  }
  // A lock_fd of 0 or more takes the exclusive lock in the file's place; a conflicting lock fails
  // at once.
  if (Sys().Fstat(handle.Fd(), &status_) != 0 || !S_ISREG(status_.st_mode) ||
      Sys().Flock(lock_fd >= 0 ? lock_fd : handle.Fd(), LOCK_EX | LOCK_NB) != 0) {
    RaiseCreateError(file_name);
  }
  SetHandle(std::move(handle));
}

}  // namespace fw
