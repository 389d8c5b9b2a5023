#include "maprewrite/file_layer/in_place_rewrite.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>

#include "maprewrite/file_layer/file_identity.h"
#include "maprewrite/file_layer/interrupt_cleanup.h"
#include "maprewrite/file_layer/rewrite_journal.h"
#include "maprewrite/file_layer/state_folder.h"
#include "maprewrite/file_layer/system_calls.h"

namespace fw {
namespace {

// How much is sent to the disk at a time while the journal is written, so
// that its flush has little left to wait for.
constexpr std::uint64_t kWriteBackPiece = std::uint64_t{8} << 20;
// Old content up to this size is kept aside in memory, which needs no room
// on a disk that may be full; more goes to an unnamed file.
constexpr std::uint64_t kHeldInMemory = std::uint64_t{4} << 20;

// An unnamed file of this user's own for bytes that live as long as one
// rewrite: in a private folder of ours, or else in a folder for temporary
// files, where an unnamed file with no access for others is still private.
TFileHandle UnnamedFile() {
  constexpr int kFlags = O_TMPFILE | O_RDWR | O_CLOEXEC;
  for (const TStateFolder which : {TStateFolder::kUsers, TStateFolder::kFallback}) {
    const TFileHandle folder = OpenStateFolder(which, true);
    if (!folder.IsOpen()) continue;
    TFileHandle file(Sys().OpenAt(folder.Fd(), ".", kFlags, 0600));
    if (file.IsOpen()) return file;
  }
  for (const char* folder : {"/var/tmp", "/tmp"}) {
    TFileHandle file(Sys().Open(folder, kFlags, 0600));
    if (file.IsOpen()) return file;
  }
  return {};
}

// Bytes set aside: at an offset of a file (a journal's content, or an
// unnamed file), or in memory where no file can be had.
class TBytesAside {
 public:
  TBytesAside() = default;
  TBytesAside(int fd, std::uint64_t base) : fd_(fd), base_(base) {}
  // In an unnamed file of its own, or else in memory.
  static TBytesAside Unnamed() {
    TBytesAside aside;
    aside.owned_ = UnnamedFile();
    aside.fd_ = aside.owned_.Fd();
    return aside;
  }
  // For size bytes: in memory when they are few.
  static TBytesAside For(std::uint64_t size) {
    return size <= kHeldInMemory ? TBytesAside() : Unnamed();
  }

  [[nodiscard]] std::uint64_t Size() const { return size_; }

  bool Append(std::string_view bytes) {
    if (fd_ < 0) {
      memory_.append(bytes);
      size_ += bytes.size();
      return true;
    }
    if (!WriteFullyAt(fd_, bytes, base_ + size_)) return false;
    // Sent on to the disk while more is written; only a hint.
    const std::uint64_t sent = (base_ + size_) / kWriteBackPiece;
    size_ += bytes.size();
    if ((base_ + size_) / kWriteBackPiece != sent) {
      (void)Sys().SyncFileRange(fd_, static_cast<off_t>(sent * kWriteBackPiece),
                                static_cast<off_t>(kWriteBackPiece), SYNC_FILE_RANGE_WRITE);
    }
    return true;
  }

  TCopied AppendFrom(int from_fd, std::uint64_t from, std::uint64_t count) {
    if (fd_ < 0) {
      std::string bytes(static_cast<std::size_t>(count), '\0');
      if (ReadFullyAt(from_fd, bytes.data(), bytes.size(), static_cast<off_t>(from)) !=
          static_cast<ssize_t>(bytes.size())) {
        return TCopied::kReadFailed;
      }
      memory_.append(bytes);
      size_ += count;
      return TCopied::kDone;
    }
    const TCopied copied = CopyRange(from_fd, from, fd_, base_ + size_, count);
    if (copied == TCopied::kDone) size_ += count;
    return copied;
  }

  // Writes all the bytes over the file at fd from its first byte on.
  [[nodiscard]] bool WriteOver(int fd) const {
    if (fd_ < 0) return WriteFullyAt(fd, memory_, 0);
    return CopyRange(fd_, base_, fd, 0, size_) == TCopied::kDone;
  }

 private:
  TFileHandle owned_;
  int fd_ = -1;
  std::uint64_t base_ = 0;
  std::uint64_t size_ = 0;
  std::string memory_;
};

}  // namespace

class TInPlaceRewrite::TCollected {
 public:
  TRewriteJournal journal;
  bool journalled = false;
  TBytesAside content;
};

TInPlaceRewrite::TInPlaceRewrite(int fd, const TFileStatus& status)
    : fd_(fd), status_(status), collected_(std::make_unique<TCollected>()) {
  switch (collected_->journal.Begin(fd, status)) {
    case TRewriteJournal::TBegun::kJournalled:
      collected_->journalled = true;
      collected_->content = TBytesAside(collected_->journal.Fd(), TRewriteJournal::kContentOffset);
      return;
    case TRewriteJournal::TBegun::kNoPlace:
      collected_->content = TBytesAside::Unnamed();
      return;
    case TRewriteJournal::TBegun::kFailed:
      break;
  }
  RaiseWriteError();
}

TInPlaceRewrite::~TInPlaceRewrite() = default;

void TInPlaceRewrite::AppendFrom(int from_fd, std::uint64_t from, std::uint64_t count) {
  switch (collected_->content.AppendFrom(from_fd, from, count)) {
    case TCopied::kDone:
      return;
    case TCopied::kReadFailed:
      RaiseReadError();
    case TCopied::kWriteFailed:
      break;
  }
  RaiseWriteError();
}

void TInPlaceRewrite::Append(std::string_view bytes) {
  if (!collected_->content.Append(bytes)) RaiseWriteError();
}

void TInPlaceRewrite::Finish() {
  // Both halves must land, or an interrupt would leave the old content with
  // a new tail; the signals are delivered once the file is complete.
  const TBlockedInterrupts blocked;
  const off_t old_size = status_.st_size;
  const auto new_size = static_cast<off_t>(collected_->content.Size());
  TRewriteJournal& journal = collected_->journal;
  // The bytes about to be overwritten, so that a failure can put them back.
  TBytesAside old_content = TBytesAside::For(static_cast<std::uint64_t>(old_size));
  if (old_content.AppendFrom(fd_, 0, static_cast<std::uint64_t>(old_size)) != TCopied::kDone) {
    RaiseWriteError();
  }
  // Read before the extension or the first write takes them away.
  const TPrivileges privileges = PrivilegesOf(fd_, status_);
  if (collected_->journalled &&
      journal.Seal(static_cast<std::uint64_t>(new_size)) == TRewriteJournal::TBegun::kFailed) {
    RaiseWriteError();
  }
  // Puts the old content back after a failed extension or overwrite. A
  // disk that fails for good fails this too, and the journal stays to
  // finish the rewrite later; a passing fault leaves the old content.
  const auto restore = [&]() {
    if (old_content.WriteOver(fd_) && Sys().Ftruncate(fd_, old_size) == 0 && Sys().Fsync(fd_) == 0) {
      journal.Remove();
    }
    RaiseWriteError();
  };
  // The states a kill or a power cut can leave from here on are the ones a
  // journal tells apart: the file at its old size untouched, or at the
  // larger of the two sizes with each unit old or new, or whole and new.
  if (new_size > old_size) {
    // The room is reserved, and the file extended with zeros, before any
    // old byte is overwritten, so a shortage shows while it can be undone.
    const bool reserved = Sys().Fallocate(fd_, 0, old_size, new_size - old_size) == 0 ||
                          ((errno == EOPNOTSUPP || errno == ENOSYS) &&
                           Sys().Ftruncate(fd_, new_size) == 0);
    if (!reserved || Sys().Fsync(fd_) != 0) restore();
  }
  if (!collected_->content.WriteOver(fd_)) restore();
  // Cut only once every new byte is on disk, so that a file at its new size
  // holds the whole new content.
  if (new_size < old_size && (Sys().Fsync(fd_) != 0 || Sys().Ftruncate(fd_, new_size) != 0)) {
    restore();
  }
  // What the write took away, as far as this user may give it back.
  (void)RestorePrivileges(fd_, privileges);
  if (Sys().Fsync(fd_) != 0) restore();
  // The new content is on disk; a journal that cannot be taken away is
  // only found complete, and cleaned up, by the next run.
  journal.Remove();
}

}  // namespace fw
