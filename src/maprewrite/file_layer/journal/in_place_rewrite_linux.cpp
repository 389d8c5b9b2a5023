#include "maprewrite/file_layer/journal/in_place_rewrite.h"

#include <cerrno>
#include <system_error>

#include "maprewrite/file_layer/identity/file_identity_linux.h"
#include "maprewrite/file_layer/journal/bytes_aside.h"
#include "maprewrite/file_layer/journal/in_place_collected.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/stream/file_growth_linux.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/interrupt_cleanup.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {
namespace {

// Whether the file still holds what the extension left: its size and
// modification time, which a write moves, unlike a rename or a new link.
bool HoldsWhatItLeft(const TFileStatus& grown, const TFileStatus& now) {
  return now.st_size == grown.st_size && now.st_mtim.tv_sec == grown.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == grown.st_mtim.tv_nsec;
}

}  // namespace

TStatus TInPlaceRewrite::Finish(const TStillOurs& still_ours) {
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
  // The states a kill or a power cut can leave from here on are the ones a
  // journal tells apart: the file at its old size untouched, or at the
  // larger of the two sizes with each unit old or new, or whole and new.
  //
  // Until the first old byte is overwritten the file holds its old content,
  // with zeros after it once extended: a failure only takes the extension,
  // the mark and the journal away. Writing the old bytes back would need
  // room that a full copy-on-write disk does not have, and leave the mark.
  bool extended = false;
  const auto give_up = [&](const TFailure& failure) {
    if (extended && (calls.Ftruncate(fd_, old_size) != 0 || calls.Fsync(fd_) != 0)) {
      // Still a state the journal tells; the next run finishes the rewrite.
      return AsKind(failure, TFailureKind::kWrite);
    }
    (void)journal.Remove();
    return failure;
  };
  const TFailure changed = ChangedSinceClaimed();
  if (TStatus room = HasRoomToOverwrite(calls, fd_, static_cast<std::uint64_t>(new_size)); !room) {
    return give_up(room.Failure());
  }
  // The set-aside and the seal read the whole file and flush the journal,
  // a long while for a large file: a change meanwhile is seen here, or,
  // once the file is extended, by the last look below.
  if (!still_ours(status_)) return give_up(changed);
  // Where the overwrite goes through.
  int write_fd = fd_;
  TFileHandle again;
  if (new_size > old_size) {
    // The room is reserved, and the file extended with zeros, before any
    // old byte is overwritten, so a shortage shows while it can be undone.
    extended = true;
    const TResult<TGrowth> grown = GrowWithZeros(calls, fd_, static_cast<std::uint64_t>(old_size),
                                                 static_cast<std::uint64_t>(new_size));
    if (!grown) return give_up(AsKind(grown.Failure(), TFailureKind::kWrite));
    // The extension moves the modification time: what it leaves is what
    // the last look expects.
    TFileStatus grown_status{};
    if (calls.Fstat(fd_, &grown_status) != 0 || calls.Fsync(fd_) != 0) {
      return give_up(SystemFailure(TFailureKind::kWrite));
    }
    if (*grown == TGrowth::kWritten) {
      TResult<TFileHandle> opened = OpenAgain(calls, fd_);
      if (!opened) return give_up(opened.Failure());
      again = std::move(*opened);
      write_fd = again.Fd();
    }
    if (grown_status.st_size != new_size || !still_ours(grown_status)) {
      // Another program's change, made on top of the extension, stays: the
      // extension goes only while the file is still as it left it.
      TFileStatus now{};
      extended = grown_status.st_size == new_size && calls.Fstat(fd_, &now) == 0 &&
                 HoldsWhatItLeft(grown_status, now);
      return give_up(changed);
    }
  }
  // Puts the old content back after a failed overwrite. A disk that fails
  // for good fails this too, and the journal stays to finish the rewrite
  // later; a passing fault leaves the old content.
  const auto restore = [&](const TFailure& failure) {
    if (old_content.WriteOver(write_fd) && calls.Ftruncate(write_fd, old_size) == 0 &&
        calls.Fsync(write_fd) == 0) {
      (void)journal.Remove();
    }
    return AsKind(failure, TFailureKind::kWrite);
  };
  if (TStatus written = collected_->content.WriteOver(write_fd); !written) {
    return restore(written.Failure());
  }
  // Cut only once every new byte is on disk, so that a file at its new size
  // holds the whole new content.
  if (new_size < old_size &&
      (calls.Fsync(write_fd) != 0 || calls.Ftruncate(write_fd, new_size) != 0)) {
    return restore(SystemFailure(TFailureKind::kWrite));
  }
  // What the write took away, as far as this user may give it back.
  (void)RestorePrivileges(calls, write_fd, privileges);
  if (calls.Fsync(write_fd) != 0) return restore(SystemFailure(TFailureKind::kWrite));
  // The new content is on disk; a journal that cannot be taken away is
  // only found complete, and cleaned up, by the next run.
  (void)journal.Remove();
  return {};
}

}  // namespace fw
