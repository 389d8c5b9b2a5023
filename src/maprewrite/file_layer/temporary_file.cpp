#include "maprewrite/file_layer/temporary_file.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "maprewrite/file_layer/interrupt_cleanup.h"
#include "maprewrite/file_layer/system_calls.h"

namespace fw {
namespace {

// Keeps ".NAME.XXXXXX.tmp" within the 255 bytes a file name may have.
constexpr std::size_t kMaxNameStem = 200;
constexpr int kMaxAttempts = 100;
constexpr std::size_t kWriteBackPiece = std::size_t{8} << 20;

// Six letters or digits, different for every call. They need not be
// unpredictable: O_EXCL makes a clash fail, and the next attempt differs.
std::string UniqueSuffix() {
  static std::uint64_t counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(::getpid()) << 20) ^
                      (++counter * 0x9E3779B97F4A7C15u);
  static constexpr char kDigits[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(6, '0');
  for (char& c : suffix) {
    c = kDigits[mix % (sizeof kDigits - 1)];
    mix /= sizeof kDigits - 1;
  }
  return suffix;
}

}  // namespace

bool TTemporaryFile::Create(int dir_fd, const std::string& dir_path, const std::string& target_name,
                            mode_t mode) {
  Discard();
  const std::string stem = "." + target_name.substr(0, kMaxNameStem) + ".";
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string name = stem;
    name += UniqueSuffix();
    name += ".tmp";
    std::string path = dir_path;
    path += '/';
    path += name;
    // The file and its registration for the interrupt cleanup appear
    // together, so an interrupt can never leave it behind.
    const TBlockedInterrupts blocked;
    if (!TInterruptCleanup::Register(path.c_str())) {
      errno = ENAMETOOLONG;
      return false;
    }
    const int fd = Sys().OpenAt(dir_fd, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) {
      dir_fd_ = dir_fd;
      name_ = name;
      stream_.emplace(TFileHandle(fd));
      return true;
    }
    const int error = errno;
    TInterruptCleanup::Unregister();
    errno = error;
    if (error != EEXIST) return false;
  }
  return false;
}

void TTemporaryFile::Write(std::string_view content) {
  for (std::size_t at = 0; at < content.size(); at += kWriteBackPiece) {
    const std::string_view piece = content.substr(at, kWriteBackPiece);
    stream_->WriteBuffer(piece);
    // Sending each piece to the disk now, while the next is written, leaves
    // the flush in Keep little to wait for. Only a hint: the flush is what
    // counts.
    (void)Sys().SyncFileRange(stream_->Handle(), static_cast<off_t>(at),
                              static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
  }
}

bool TTemporaryFile::Keep(const std::string& target_name, unsigned rename_flags) {
  if (!Exists()) {
    errno = EBADF;
    return false;
  }
  // One flush, before the rename: after it the name must never show a file
  // whose data is still on its way to the disk.
  if (Sys().Fsync(stream_->Handle()) != 0 || !stream_->Close()) {
    const int error = errno;
    Discard();
    errno = error;
    return false;
  }
  const TBlockedInterrupts blocked;
  if (Sys().Rename(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str(), rename_flags) != 0) {
    const int error = errno;
    Discard();
    errno = error;
    return false;
  }
  TInterruptCleanup::Unregister();
  stream_.reset();
  name_.clear();
  return true;
}

void TTemporaryFile::Discard() {
  if (!Exists()) return;
  const TBlockedInterrupts blocked;
  stream_.reset();
  Sys().UnlinkAt(dir_fd_, name_.c_str(), 0);
  TInterruptCleanup::Unregister();
  name_.clear();
}

}  // namespace fw
