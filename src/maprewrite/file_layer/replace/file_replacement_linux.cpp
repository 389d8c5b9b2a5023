#include "maprewrite/file_layer/replace/file_replacement.h"
#include "maprewrite/file_layer/replace/system_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "maprewrite/file_layer/identity/file_identity_linux.h"
#include "maprewrite/file_layer/journal/in_place_rewrite.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/replace/temporary_file_linux.h"
#include "maprewrite/file_layer/stream/file_status.h"
#include "maprewrite/file_layer/stream/name_resolution_posix.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/interrupt_cleanup.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {
namespace {

// Errors that say the directory may not be written, as opposed to a
// shortage that the in-place road would meet as well.
bool IsRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The process may open no further file (ulimit -n) or the system none at
// all: the new file cannot be made, and the in-place road is no way around
// a limit.
bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Whether the file is the root of a mount of its own (a bind-mounted file).
// A system that cannot tell leaves the rename to find out.
bool IsMountRoot(TSystemCalls& calls, int fd) {
  struct statx status {};
  return calls.Statx(fd, "", AT_EMPTY_PATH, 0, &status) == 0 &&
         (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

class TPosixReplacement final : public TSystemReplacement {
 public:
  // As ClaimForReplacement.
  static TResult<std::unique_ptr<TSystemReplacement>> Claim(const TFileSystem& files,
                                                            const TFileName& file_name,
                                                            TFileStream* claim);

  TStream* Current() override;
  TStatus Start(std::uint64_t same) override;
  TStatus Append(std::string_view bytes) override;
  std::span<char> Reserve(std::size_t count) override;
  TStatus Commit(std::size_t count) override;
  TResult<std::shared_ptr<TStream>> Keep() override;
  TResult<std::shared_ptr<TStream>> KeepAsItIs() override;

 private:
  // Opens the file to be written; Claim checks what it found.
  TPosixReplacement(const TFileSystem& files, const TFileName& file_name, TFileStream* claim);

  // Makes the new file where that road is open; a failure where neither
  // road is.
  [[nodiscard]] TResult<TRoad> ChooseRoad();
  [[nodiscard]] TResult<TRoad> PrepareNewFile();
  // Starts the in-place road, with the file's first same bytes.
  [[nodiscard]] TStatus StartInPlace(int from_fd, std::uint64_t same);
  // Whether the file is still as claimed and its name as given still leads
  // to it; StillOursAt looks at a name in the directory held open instead,
  // where the file may have been renamed to.
  [[nodiscard]] bool StillOurs() const;
  // The same, for a file the in-place road has marked, and perhaps
  // extended, since: as expected in size, link count and modification
  // time, for the mark moves the change time.
  [[nodiscard]] bool StillOursMarked(const TFileStatus& expected) const;
  [[nodiscard]] bool StillOursAt(const char* name, bool renamed) const;

  // A copy: the value is small, and a caller's may be a temporary.
  const TFileSystem files_;
  TSystemCalls& calls_;  // files_'s
  // Declared before the temporary file so that it outlives it.
  TInterruptCleanup interrupt_cleanup_;
  TFileName file_name_;
  TFileStream* claim_;
  TFileStream target_;
  // What the file must still be when its content is replaced: as read, for
  // a claimed file; as opened here otherwise.
  struct stat expected_ {};
  TFileHandle directory_;
  std::string base_name_;
  TRoad road_ = TRoad::kUndecided;
  // Made on the roads of a new file; the in-place road writes through
  // target_.
  TTemporaryFile temporary_;
  TPrivileges privileges_;
  std::unique_ptr<TInPlaceRewrite> rewrite_;  // on the in-place road
};

TPosixReplacement::TPosixReplacement(const TFileSystem& files, const TFileName& file_name,
                                     TFileStream* claim)
    : files_(files),
      calls_(files.Calls()),
      file_name_(file_name),
      claim_(claim),
      target_(files, file_name, TClaimToWrite{claim}),
      temporary_(files) {}

TResult<std::unique_ptr<TSystemReplacement>> TPosixReplacement::Claim(const TFileSystem& files,
                                                                      const TFileName& file_name,
                                                                      TFileStream* claim) {
  std::unique_ptr<TPosixReplacement> replacement(new TPosixReplacement(files, file_name, claim));
  if (claim == nullptr) {
    replacement->expected_ = replacement->target_.Status();
    return std::unique_ptr<TSystemReplacement>(std::move(replacement));
  }
  // Removed, replaced by another file, or changed since it was opened: the
  // content about to be written would undo what happened meanwhile.
  const TFileStream& target = replacement->target_;
  if (!target.IsOpen() || !IsUnchanged(claim->Status(), target.Status())) {
    return ChangedSinceClaimed();
  }
  replacement->expected_ = claim->Status();
  return std::unique_ptr<TSystemReplacement>(std::move(replacement));
}

TStream* TPosixReplacement::Current() {
  if (claim_ != nullptr) return claim_;
  return target_.IsOpen() ? &target_ : nullptr;
}

// Never read, and missing: created as a new file would be (mode 0666 less
// the umask, the directory's default ACL), by a link that refuses to take
// a name that something else took meanwhile.
TResult<TRoad> TPosixReplacement::PrepareNewFile() {
  // The name itself: a link that leads nowhere is not followed, and the
  // link, which never replaces, then finds the name taken.
  TResult<TResolvedName> resolved = SplitName(calls_, file_name_.Native());
  if (!resolved) return AsKind(resolved.Failure(), TFailureKind::kCreate);
  directory_ = std::move(resolved->directory);
  base_name_ = std::move(resolved->base);
  if (TStatus created = temporary_.Create(directory_.Fd(), base_name_, 0666); !created) {
    return created.Failure();
  }
  return TRoad::kNewFile;
}

TResult<TRoad> TPosixReplacement::ChooseRoad() {
  if (!target_.IsOpen()) return PrepareNewFile();
  const struct stat& status = target_.Status();
  // The directory is resolved once, and checked to hold the file we hold
  // under the name: from here on every step is relative to that handle,
  // so that a directory swapped meanwhile cannot lead a rename, a link or
  // a removal elsewhere.
  TResult<TResolvedName> resolved = ResolveName(calls_, file_name_.Native());
  if (!resolved) {
    if (IsOutOfDescriptors(resolved.Failure().reason.value())) {
      return AsKind(resolved.Failure(), TFailureKind::kCreate);
    }
    return TRoad::kInPlace;
  }
  struct stat named {};
  if (calls_.FstatAt(resolved->directory.Fd(), resolved->base.c_str(), &named,
                     AT_SYMLINK_NOFOLLOW) != 0 ||
      !IsSameFile(named, status)) {
    return TRoad::kInPlace;
  }
  directory_ = std::move(resolved->directory);
  base_name_ = std::move(resolved->base);
  // A second name would keep the old content: only the inode serves both.
  // A file mounted over its name cannot be renamed over.
  if (status.st_nlink > 1 || IsMountRoot(calls_, target_.Handle())) return TRoad::kInPlace;
  // What still leads to a leftover of another run is on the inode, or
  // about it: a new file would take its place, and the leftover stay for
  // good.
  if (TTemporaryFile::LeadsToALeftover(files_, directory_.Fd(), base_name_, target_.Handle())) {
    return TRoad::kInPlace;
  }
  if (TStatus created =
          temporary_.Create(directory_.Fd(), base_name_, 0600, target_.Handle(), &expected_);
      !created) {
    const int error = created.Failure().reason.value();
    if (IsRefusal(error)) return TRoad::kInPlace;
    if (IsOutOfDescriptors(error)) return created.Failure();
    return AsKind(created.Failure(), TFailureKind::kWrite);
  }
  if (!CopyIdentity(files_, target_.Handle(), status, temporary_.Stream().Handle(), privileges_)) {
    temporary_.Discard();
    return TRoad::kInPlace;
  }
  temporary_.Mark(status.st_ino);
  return TRoad::kSwap;
}

bool TPosixReplacement::StillOurs() const {
  if (!target_.IsOpen()) return true;  // a new file: the link checks the name
  struct stat now {};
  struct stat named {};
  // Through the directory held, where there is one; else the name as given.
  const bool held = directory_.IsOpen();
  return calls_.Fstat(target_.Handle(), &now) == 0 && IsUnchanged(expected_, now) &&
         calls_.FstatAt(held ? directory_.Fd() : AT_FDCWD,
                        held ? base_name_.c_str() : file_name_.Native().c_str(), &named,
                        held ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
         IsSameFile(named, now);
}

bool TPosixReplacement::StillOursMarked(const TFileStatus& expected) const {
  if (!target_.IsOpen()) return true;
  struct stat now {};
  struct stat named {};
  const bool held = directory_.IsOpen();
  return calls_.Fstat(target_.Handle(), &now) == 0 && IsUnchangedButRenamed(expected, now) &&
         calls_.FstatAt(held ? directory_.Fd() : AT_FDCWD,
                        held ? base_name_.c_str() : file_name_.Native().c_str(), &named,
                        held ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
         IsSameFile(named, now);
}

bool TPosixReplacement::StillOursAt(const char* name, bool renamed) const {
  if (!target_.IsOpen()) return true;
  struct stat now {};
  struct stat named {};
  return calls_.Fstat(target_.Handle(), &now) == 0 &&
         (renamed ? IsUnchangedButRenamed(expected_, now) : IsUnchanged(expected_, now)) &&
         calls_.FstatAt(directory_.Fd(), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         IsSameFile(named, now);
}

TStatus TPosixReplacement::StartInPlace(int from_fd, std::uint64_t same) {
  TResult<std::unique_ptr<TInPlaceRewrite>> begun =
      TInPlaceRewrite::Begin(files_, target_.Handle(), target_.Status());
  if (!begun) return begun.Failure();
  rewrite_ = std::move(*begun);
  road_ = TRoad::kInPlace;
  return same > 0 ? rewrite_->AppendFrom(from_fd, 0, same) : TStatus();
}

TStatus TPosixReplacement::Start(std::uint64_t same) {
  TResult<TRoad> chosen = ChooseRoad();
  if (!chosen) return chosen.Failure();
  if (*chosen == TRoad::kInPlace) return StartInPlace(target_.Handle(), same);
  road_ = *chosen;
  return same > 0 ? temporary_.AppendFrom(target_.Handle(), same) : TStatus();
}

TStatus TPosixReplacement::Append(std::string_view bytes) {
  return road_ == TRoad::kInPlace ? rewrite_->Append(bytes) : temporary_.Append(bytes);
}

std::span<char> TPosixReplacement::Reserve(std::size_t count) {
  return road_ == TRoad::kInPlace ? std::span<char>() : temporary_.Reserve(count);
}

TStatus TPosixReplacement::Commit(std::size_t count) { return temporary_.Commit(count); }

TResult<std::shared_ptr<TStream>> TPosixReplacement::Keep() {
  // All of the new file written before it is given back its privileges,
  // read again or named.
  if (road_ != TRoad::kInPlace) {
    if (TStatus written = temporary_.Written(); !written) return written.Failure();
  }
  if (road_ != TRoad::kInPlace &&
      !RestorePrivileges(calls_, temporary_.Stream().Handle(), privileges_)) {
    // What the new file cannot be given back stays the file's only in place.
    if (TStatus started = StartInPlace(temporary_.Stream().Handle(), temporary_.Size()); !started) {
      return started.Failure();
    }
    temporary_.Discard();
  }
  if (road_ == TRoad::kInPlace) {
    // The last look comes just before the first old byte is overwritten.
    if (TStatus finished = rewrite_->Finish(
            [this](const TFileStatus& expected) { return StillOursMarked(expected); });
        !finished) {
      return finished.Failure();
    }
    if (claim_ == nullptr) return std::shared_ptr<TStream>();
    return std::shared_ptr<TStream>(UnlockedStreamOf(calls_, target_.Handle()));
  }
  if (TStatus kept = temporary_.Keep(
          base_name_, road_ == TRoad::kSwap,
          [this](const char* name, bool renamed) { return StillOursAt(name, renamed); });
      !kept) {
    return kept.Failure();
  }
  // The new file has flushed the directory: its mark could go only then.
  return claim_ != nullptr ? temporary_.TakeSaved() : std::shared_ptr<TStream>();
}

TResult<std::shared_ptr<TStream>> TPosixReplacement::KeepAsItIs() {
  if (!StillOurs()) return ChangedSinceClaimed();
  return std::shared_ptr<TStream>();  // the claim is still open
}

}  // namespace

TResult<std::unique_ptr<TSystemReplacement>> ClaimForReplacement(const TFileSystem& files,
                                                                 const TFileName& file_name,
                                                                 TFileStream* claim) {
  return TPosixReplacement::Claim(files, file_name, claim);
}

void FinishInterruptedReplacement(const TFileSystem& files, const TFileName& file_name) {
  TSystemCalls& calls = files.Calls();
  // Resolved once: every check below acts on this directory and this file,
  // never on a path that may lead elsewhere by the next look.
  TResult<TResolvedName> resolved = ResolveName(calls, file_name.Native());
  if (!resolved) {
    // Nothing there to read; the load says so itself.
    if (IsNoSuchFolder(resolved.Failure().reason)) return;
    TStatus(resolved.Failure()).OrRaise(file_name.Bytes());
  }
  const int dir_fd = resolved->directory.Fd();
  NotInStateFolder(files, dir_fd).OrRaise(file_name.Bytes());
  const TFileHandle file(
      calls, calls.OpenAt(dir_fd, resolved->base.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
  if (!file.IsOpen()) {
    const TFailure failure = SystemFailure(TFailureKind::kOpen);
    if (IsNoSuchFolder(failure.reason)) return;  // the load reports it
    TStatus(failure).OrRaise(file_name.Bytes());
  }
  struct stat status {};
  if (calls.Fstat(file.Fd(), &status) != 0) {
    TStatus(SystemFailure(TFailureKind::kOpen)).OrRaise(file_name.Bytes());
  }
  if (!S_ISREG(status.st_mode)) return;  // the load refuses it
  FinishInterruptedRewriteAt(files, dir_fd, resolved->base, file.Fd(), status)
      .OrRaise(file_name.Bytes());
  // A live run holds the file, and what it left is still its own. Looked at
  // again under the lock: finishing a rewrite may have changed it.
  if (calls.Flock(file.Fd(), LOCK_EX | LOCK_NB) != 0 || calls.Fstat(file.Fd(), &status) != 0) {
    return;
  }
  TTemporaryFile::RemoveLeftovers(files, dir_fd, resolved->base, file.Fd(), status);
}

}  // namespace fw
