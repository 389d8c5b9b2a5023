#include "maprewrite/in_place_rewrite.h"

#include <cerrno>
#include <string>

#include "maprewrite/file_stream.h"
#include "maprewrite/interrupt_cleanup.h"
#include "maprewrite/system_calls.h"
#include "shell/error_classes.h"

namespace fw {
namespace {

constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const std::size_t count = bytes.size() < kMaxTransfer ? bytes.size() : kMaxTransfer;
    const ssize_t put = Sys().Pwrite(fd, bytes.data(), count, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += put;
  }
  return true;
}

// Gives the file back its old length, which drops whatever was reserved or
// written beyond it; the bytes before it were never touched.
[[noreturn]] void UndoGrowth(int fd, off_t old_size) {
  Sys().Ftruncate(fd, old_size);
  Raise<EWriteError>(std::string(kStreamWriteError));
}

}  // namespace

void RewriteInPlace(int fd, off_t old_size, std::string_view content) {
  // Both halves must land, or an interrupt would leave the old content with
  // a new tail; the signals are delivered once the file is complete.
  const TBlockedInterrupts blocked;
  const auto new_size = static_cast<off_t>(content.size());
  const off_t kept = new_size < old_size ? new_size : old_size;
  if (new_size > old_size) {
    // Writing the tail reserves its room as well; fallocate only makes a
    // shortage show before any byte is written.
    if (Sys().Fallocate(fd, 0, old_size, new_size - old_size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
      UndoGrowth(fd, old_size);
    }
    if (!WriteAllAt(fd, content.substr(static_cast<std::size_t>(old_size)), old_size) ||
        Sys().Fsync(fd) != 0) {
      UndoGrowth(fd, old_size);
    }
  }
  if (!WriteAllAt(fd, content.substr(0, static_cast<std::size_t>(kept)), 0)) {
    Raise<EWriteError>(std::string(kStreamWriteError));
  }
  // Shorter only when someone changed the file since it was read.
  if (new_size < old_size && Sys().Ftruncate(fd, new_size) != 0) {
    Raise<EWriteError>(std::string(kStreamWriteError));
  }
  if (Sys().Fsync(fd) != 0) Raise<EWriteError>(std::string(kStreamWriteError));
}

}  // namespace fw
