#include "maprewrite/file_layer/in_place_rewrite.h"

#include <cerrno>

#include "maprewrite/file_layer/bytes_aside.h"
#include "maprewrite/file_layer/file_identity_linux.h"
#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/in_place_collected.h"
#include "maprewrite/file_layer/interrupt_cleanup.h"
#include "maprewrite/file_layer/rewrite_journal.h"
#include "maprewrite/file_layer/system_calls_linux.h"

namespace fw {

TStatus TInPlaceRewrite::Finish() {
  // Both halves must land, or an interrupt would leave the old content with
  // a new tail; the signals are delivered once the file is complete.
  TSystemCalls& calls = files_.Calls();
  const TBlockedInterrupts blocked(calls);
  const off_t old_size = status_.st_size;
  const auto new_size = static_cast<off_t>(collected_->content.Size());
  TRewriteJournal& journal = collected_->journal;
  // The bytes about to be overwritten, so that a failure can put them back.
  TBytesAside old_content = TBytesAside::For(files_, static_cast<std::uint64_t>(old_size));
  if (TStatus aside = old_content.AppendFrom(fd_, 0, static_cast<std::uint64_t>(old_size));
      !aside) {
    return AsKind(aside.Failure(), TFailureKind::kWrite);
  }
  // Read before the extension or the first write takes them away.
  const TPrivileges privileges = PrivilegesOf(calls, fd_, status_);
  if (collected_->journalled) {
    if (TResult<TRewriteJournal::TBegun> sealed =
            journal.Seal(static_cast<std::uint64_t>(new_size));
        !sealed) {
      return sealed.Failure();
    }
  }
  // Puts the old content back after a failed extension or overwrite. A
  // disk that fails for good fails this too, and the journal stays to
  // finish the rewrite later; a passing fault leaves the old content.
  const auto restore = [&](const TFailure& failure) {
    if (old_content.WriteOver(fd_) && calls.Ftruncate(fd_, old_size) == 0 &&
        calls.Fsync(fd_) == 0) {
      (void)journal.Remove();
    }
    return AsKind(failure, TFailureKind::kWrite);
  };
  // The states a kill or a power cut can leave from here on are the ones a
  // journal tells apart: the file at its old size untouched, or at the
  // larger of the two sizes with each unit old or new, or whole and new.
  if (new_size > old_size) {
    // The room is reserved, and the file extended with zeros, before any
    // old byte is overwritten, so a shortage shows while it can be undone.
    const bool reserved =
        calls.Fallocate(fd_, 0, old_size, new_size - old_size) == 0 ||
        ((errno == EOPNOTSUPP || errno == ENOSYS) && calls.Ftruncate(fd_, new_size) == 0);
    if (!reserved || calls.Fsync(fd_) != 0) return restore(SystemFailure(TFailureKind::kWrite));
  }
  if (TStatus written = collected_->content.WriteOver(fd_); !written) {
    return restore(written.Failure());
  }
  // Cut only once every new byte is on disk, so that a file at its new size
  // holds the whole new content.
  if (new_size < old_size && (calls.Fsync(fd_) != 0 || calls.Ftruncate(fd_, new_size) != 0)) {
    return restore(SystemFailure(TFailureKind::kWrite));
  }
  // What the write took away, as far as this user may give it back.
  (void)RestorePrivileges(calls, fd_, privileges);
  if (calls.Fsync(fd_) != 0) return restore(SystemFailure(TFailureKind::kWrite));
  // The new content is on disk; a journal that cannot be taken away is
  // only found complete, and cleaned up, by the next run.
  (void)journal.Remove();
  return {};
}

}  // namespace fw
