#include "maprewrite/file_layer/journal/in_place_rewrite.h"

#include <windows.h>

#include <system_error>

#include "maprewrite/file_layer/journal/bytes_aside.h"
#include "maprewrite/file_layer/journal/in_place_collected.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/stream/windows_files.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/interrupt_cleanup.h"
#include "maprewrite/file_layer/sys/system_calls_win32.h"

namespace fw {

// The room is reserved, the file extended with zeros, before the first old
// byte is overwritten, so that a full disk fails while it can be undone; an
// interrupt waits until the file is whole.
TStatus TInPlaceRewrite::Finish(const TStillOurs& still_ours) {
  TSystemCalls& calls = files_.Calls();
  const TBlockedInterrupts blocked(calls);
  const HANDLE file = NativeHandle(fd_);
  const std::uint64_t old_size = status_.st_size;
  const std::uint64_t new_size = collected_->content.Size();
  TRewriteJournal& journal = collected_->journal;
  TBytesAside old_content = TBytesAside::For(files_, old_size);
  if (TStatus aside = old_content.AppendFrom(fd_, 0, old_size); !aside) {
    return AsKind(aside.Failure(), TFailureKind::kWrite);
  }
  if (collected_->journalled) {
    if (TResult<TRewriteJournal::TBegun> sealed = journal.Seal(new_size); !sealed) {
      return sealed.Failure();
    }
  }
  // The last look, once the journal is on disk; nothing is written yet.
  if (!still_ours(status_)) {
    (void)journal.Remove();
    return ChangedSinceClaimed();
  }
  // Puts the old content back after a failed extension or overwrite; the
  // journal goes once that is on disk, and stays otherwise, for the next run.
  const auto restore = [&](const TFailure& failure) {
    if (old_content.WriteOver(fd_) && SetSize(calls, file, old_size) &&
        calls.FlushFileBuffers(file) != 0) {
      (void)journal.Remove();
    }
    return AsKind(failure, TFailureKind::kWrite);
  };
  if (new_size > old_size) {
    if (TStatus sized = SetSize(calls, file, new_size); !sized) return restore(sized.Failure());
    if (calls.FlushFileBuffers(file) == 0) return restore(SystemFailure(TFailureKind::kWrite));
  }
  if (TStatus written = collected_->content.WriteOver(fd_); !written) {
    return restore(written.Failure());
  }
  // Cut only once every new byte is on disk.
  if (new_size < old_size) {
    if (calls.FlushFileBuffers(file) == 0) return restore(SystemFailure(TFailureKind::kWrite));
    if (TStatus sized = SetSize(calls, file, new_size); !sized) return restore(sized.Failure());
  }
  if (calls.FlushFileBuffers(file) == 0) return restore(SystemFailure(TFailureKind::kWrite));
  (void)journal.Remove();
  return {};
}

}  // namespace fw
