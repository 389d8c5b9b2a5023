#include "maprewrite/file_layer/in_place_rewrite.h"

#include <cerrno>
#include <string>

#include "maprewrite/file_layer/file_identity.h"
#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/file_layer/interrupt_cleanup.h"
#include "maprewrite/file_layer/rewrite_journal.h"
#include "maprewrite/file_layer/system_calls.h"

namespace fw {
namespace {

// Puts the old content back after a failed extension or overwrite. A disk
// that fails for good fails this too, and the journal stays to finish the
// rewrite later; a passing fault leaves the old content as it was.
[[noreturn]] void Restore(int fd, std::string_view old_content, TRewriteJournal& journal) {
  if (WriteFullyAt(fd, old_content, 0) &&
      Sys().Ftruncate(fd, static_cast<off_t>(old_content.size())) == 0 && Sys().Fsync(fd) == 0) {
    journal.Remove();
  }
  RaiseWriteError();
}

}  // namespace

bool WriteFullyAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const std::size_t count = bytes.size() < kWriteChunkSize ? bytes.size() : kWriteChunkSize;
    const ssize_t put = Sys().Pwrite(fd, bytes.data(), count, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += put;
  }
  return true;
}

void RewriteInPlace(int fd, const struct stat& status, std::string_view content) {
  // Both halves must land, or an interrupt would leave the old content with
  // a new tail; the signals are delivered once the file is complete.
  const TBlockedInterrupts blocked;
  const off_t old_size = status.st_size;
  const auto new_size = static_cast<off_t>(content.size());
  // The bytes about to be overwritten, so that a failure can put them back.
  std::string old_content(static_cast<std::size_t>(old_size), '\0');
  if (ReadFullyAt(fd, old_content.data(), old_content.size(), 0) != old_size) RaiseWriteError();
  // Read before the extension or the first write takes them away.
  const TPrivileges privileges = PrivilegesOf(fd, status);
  TRewriteJournal journal;
  if (journal.Begin(fd, status, old_content, content) == TRewriteJournal::TBegun::kFailed) {
    RaiseWriteError();
  }
  // The states a kill or a power cut can leave from here on are the ones a
  // journal tells apart: the file at its old size untouched, or at the
  // larger of the two sizes with each unit old or new, or whole and new.
  if (new_size > old_size) {
    // The room is reserved, and the file extended with zeros, before any
    // old byte is overwritten, so a shortage shows while it can be undone.
    const bool reserved = Sys().Fallocate(fd, 0, old_size, new_size - old_size) == 0 ||
                          ((errno == EOPNOTSUPP || errno == ENOSYS) &&
                           Sys().Ftruncate(fd, new_size) == 0);
    if (!reserved || Sys().Fsync(fd) != 0) Restore(fd, old_content, journal);
  }
  if (!WriteFullyAt(fd, content, 0)) Restore(fd, old_content, journal);
  // Cut only once every new byte is on disk, so that a file at its new size
  // holds the whole new content.
  if (new_size < old_size && (Sys().Fsync(fd) != 0 || Sys().Ftruncate(fd, new_size) != 0)) {
    Restore(fd, old_content, journal);
  }
  // What the write took away, as far as this user may give it back.
  (void)RestorePrivileges(fd, privileges);
  if (Sys().Fsync(fd) != 0) Restore(fd, old_content, journal);
  // The new content is on disk; a journal that cannot be taken away is
  // only found complete, and cleaned up, by the next run.
  journal.Remove();
}

}  // namespace fw
