#include "maprewrite/file_layer/in_place_rewrite.h"

#include <cerrno>
#include <string>

#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/file_layer/interrupt_cleanup.h"
#include "maprewrite/file_layer/system_calls.h"

namespace fw {
namespace {

// Gives the file back its old length, which drops whatever was reserved or
// written beyond it; the bytes before it were never touched. The journal
// goes only once that is on disk.
[[noreturn]] void UndoGrowth(int fd, off_t old_size, TRewriteJournal& journal) {
  if (Sys().Ftruncate(fd, old_size) == 0 && Sys().Fsync(fd) == 0) journal.Remove();
  RaiseWriteError();
}

// Puts the old bytes back after a failed overwrite. A disk that fails for
// good fails this too, and the journal stays to finish the rewrite later; a
// passing fault leaves the old content as it was.
[[noreturn]] void Restore(int fd, std::string_view old_head, off_t old_size,
                          TRewriteJournal& journal) {
  if (WriteFullyAt(fd, old_head, 0) && Sys().Ftruncate(fd, old_size) == 0 &&
      Sys().Fsync(fd) == 0) {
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

void RewriteInPlace(int fd, const struct stat& status, const TJournalPlace& place,
                    std::string_view content) {
  // Both halves must land, or an interrupt would leave the old content with
  // a new tail; the signals are delivered once the file is complete.
  const TBlockedInterrupts blocked;
  const off_t old_size = status.st_size;
  const auto new_size = static_cast<off_t>(content.size());
  const off_t kept = new_size < old_size ? new_size : old_size;
  // The bytes about to be overwritten, so that a failure can put them back.
  std::string old_head(static_cast<std::size_t>(old_size), '\0');
  if (ReadFullyAt(fd, old_head.data(), old_head.size(), 0) != old_size) RaiseWriteError();
  TRewriteJournal journal;
  if (!journal.Begin(fd, status, place, content)) RaiseWriteError();
  if (new_size > old_size) {
    // Writing the tail reserves its room as well; fallocate only makes a
    // shortage show before any byte is written.
    if (Sys().Fallocate(fd, 0, old_size, new_size - old_size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
      UndoGrowth(fd, old_size, journal);
    }
    if (!WriteFullyAt(fd, content.substr(static_cast<std::size_t>(old_size)), old_size) ||
        Sys().Fsync(fd) != 0) {
      UndoGrowth(fd, old_size, journal);
    }
  }
  // Shorter only when someone changed the file since it was read.
  if (!WriteFullyAt(fd, content.substr(0, static_cast<std::size_t>(kept)), 0) ||
      (new_size < old_size && Sys().Ftruncate(fd, new_size) != 0) || Sys().Fsync(fd) != 0) {
    Restore(fd, old_head, old_size, journal);
  }
  // The new content is on disk; a journal that cannot be taken away is
  // emptied, and one that can be neither is only finished again, to the
  // same content, by the next run.
  journal.Remove();
}

}  // namespace fw
