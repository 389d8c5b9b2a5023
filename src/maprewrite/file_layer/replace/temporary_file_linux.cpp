#include "maprewrite/file_layer/replace/temporary_file_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "maprewrite/file_layer/names/leftover_name.h"
#include "maprewrite/file_layer/names/replacement_note_linux.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/stream/file_status.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/interrupt_cleanup.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {
namespace {

constexpr std::string_view kMarkKind = "replacing";

// ".NAME.PROGRAM-": a form that no other program would choose.
std::string Stem(const TFileSystem& files, const std::string& target_name) {
  return LeftoverStem<char>(target_name, files.ProgramName() + "-");
}

// The marks: on the file being replaced, "v2 pending NAME", the name its
// new file is about to be given; on the new file, "v2 INODE NAME", the
// inode of the file it replaces and the name the other of the two has
// (its own before the swap, the old file's after it). A run of an older
// version marked the new file "v1 INODE" alone.
constexpr std::string_view kVersion = "v2 ";
constexpr std::string_view kPending = "pending";
constexpr std::string_view kOldVersion = "v1 ";
// Room for "v2 " and an inode or "pending", a blank and the longest name.
constexpr std::size_t kMaxMarkSize = 320;

std::string PendingMark(const std::string& name) {
  return std::string(kVersion) + std::string(kPending) + " " + name;
}

std::string NewFileMark(ino_t inode, const std::string& name) {
  return std::string(kVersion) + std::to_string(inode) + " " + name;
}

struct TMark {
  bool legacy = false;  // "v1 INODE": the inode alone
  bool pending = false;
  ino_t inode = 0;
  std::string name;
};

std::optional<ino_t> ParseInode(std::string_view text) {
  ino_t inode = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), inode);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return inode;
}

std::optional<TMark> ParseMark(std::string_view value) {
  TMark mark;
  if (value.starts_with(kOldVersion)) {
    const std::optional<ino_t> inode = ParseInode(value.substr(kOldVersion.size()));
    if (!inode) return std::nullopt;
    mark.legacy = true;
    mark.inode = *inode;
    return mark;
  }
  if (!value.starts_with(kVersion)) return std::nullopt;
  value.remove_prefix(kVersion.size());
  const std::size_t blank = value.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view first = value.substr(0, blank);
  mark.name = value.substr(blank + 1);
  if (mark.name.empty() || mark.name.find('/') != std::string::npos) return std::nullopt;
  if (first == kPending) {
    mark.pending = true;
    return mark;
  }
  const std::optional<ino_t> inode = ParseInode(first);
  if (!inode) return std::nullopt;
  mark.inode = *inode;
  return mark;
}

// The file's mark, as the system gave it: the value, or the reason it gave
// none (ENODATA for none, ENOTSUP for a file system without marks).
struct TMarkRead {
  std::optional<std::string> value;
  int error = 0;
};

TMarkRead ReadMarkValue(const TFileSystem& files, int fd) {
  const std::string name = MarkName(files, std::string(kMarkKind));
  if (name.empty()) return {std::nullopt, ENODATA};
  std::array<char, kMaxMarkSize> value{};
  const ssize_t got = files.Calls().Fgetxattr(fd, name.c_str(), value.data(), value.size());
  if (got < 0) return {std::nullopt, errno};
  return {std::string(value.data(), static_cast<std::size_t>(got)), 0};
}

std::string NewName(const TFileSystem& files, const std::string& target_name) {
  return LeftoverName(Stem(files, target_name),
                      UniqueSuffix(static_cast<std::uint64_t>(::getpid())));
}

// Whether the name is one that NewName could have given for the target.
bool IsTemporaryName(std::string_view name, const std::string& stem) {
  return IsLeftoverName<char>(name, stem);
}

// What became of a leftover that something pointed to.
enum class TLeftover {
  kGone,       // removed, or there is no such name
  kNotOurs,    // there, and never to be removed
  kHeld,       // a live process holds it
  kFailed,     // it could not be looked at or removed: a later run may
  kElsewhere,  // not here, and maybe another directory's: its pointer stays
};

// Removes the file under the name if it is provably a leftover: a regular
// file with one link and the target's owner, which no live run holds (a
// run holds its new file, and the old one it swapped out, locked until
// they are gone), and which ours(fd, status) says is the very file pointed
// to. The removal is flushed.
TLeftover RemoveIfLeftover(const TFileSystem& files, int dir_fd, const char* name,
                           const struct stat& target,
                           const std::function<bool(int fd, const struct stat&)>& ours) {
  TSystemCalls& calls = files.Calls();
  const TFileHandle file(
      calls,
      calls.OpenAt(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
  if (!file.IsOpen()) {
    if (errno == ENOENT) return TLeftover::kGone;
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == EIO
               ? TLeftover::kFailed
               : TLeftover::kNotOurs;
  }
  struct stat status {};
  struct stat named {};
  if (calls.Fstat(file.Fd(), &status) != 0) return TLeftover::kFailed;
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != target.st_uid ||
      status.st_dev != target.st_dev) {
    return TLeftover::kNotOurs;
  }
  if (calls.Flock(file.Fd(), LOCK_EX | LOCK_NB) != 0) return TLeftover::kHeld;
  if (!ours(file.Fd(), status)) return TLeftover::kNotOurs;
  if (calls.FstatAt(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !IsSameFile(status, named)) {
    return TLeftover::kNotOurs;
  }
  if (calls.UnlinkAt(dir_fd, name, 0) != 0) return TLeftover::kFailed;
  // Whatever pointed to it may go only once the removal is on disk.
  if (calls.Fsync(dir_fd) != 0) return TLeftover::kFailed;
  return TLeftover::kGone;
}

// The removal of what a run of an older version left, whose mark gave the
// inode alone: the one case that still reads the directory, and only on a
// file that carries such a mark.
TLeftover RemoveLegacyLeftover(const TFileSystem& files, int dir_fd, const std::string& target_name,
                               const struct stat& target, ino_t swapped_out) {
  TSystemCalls& calls = files.Calls();
  const TFileHandle directory(
      calls, calls.OpenAt(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
  if (!directory.IsOpen()) return TLeftover::kFailed;
  const std::string stem = Stem(files, target_name);
  TLeftover outcome = TLeftover::kGone;
  // On the heap: a small stack limit (ulimit -s) may leave less room.
  std::vector<char> buffer(16384);
  for (;;) {
    const ssize_t got = calls.Getdents(directory.Fd(), buffer.data(), buffer.size());
    if (got < 0) return TLeftover::kFailed;
    if (got == 0) break;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      dirent64 entry{};
      std::memcpy(&entry, buffer.data() + at, std::min(sizeof entry, buffer.size() - at));
      const char* name = buffer.data() + at + offsetof(dirent64, d_name);
      if (IsTemporaryName(name, stem)) {
        const TLeftover removed = RemoveIfLeftover(
            files, dir_fd, name, target,
            [swapped_out](int, const struct stat& status) { return status.st_ino == swapped_out; });
        if (removed == TLeftover::kFailed || removed == TLeftover::kHeld) outcome = removed;
      }
      at += entry.d_reclen;
    }
  }
  return outcome;
}

// What the mark on the file leads to: before a swap its new file, which
// must be marked for it under the name given, or not marked yet (a file
// made under its name gets its mark only once it has the old one's
// identity, and the mark reaches the disk with its flush); after one the
// old file, which must be the inode given.
TLeftover RemoveMarkedLeftover(const TFileSystem& files, int dir_fd, const struct stat& target,
                               const TMark& mark) {
  if (mark.pending) {
    const std::string expected = NewFileMark(target.st_ino, mark.name);
    return RemoveIfLeftover(files, dir_fd, mark.name.c_str(), target,
                            [&files, &expected](int fd, const struct stat&) {
                              const TMarkRead read = ReadMarkValue(files, fd);
                              return read.value ? *read.value == expected : read.error == ENODATA;
                            });
  }
  if (mark.inode == target.st_ino) return TLeftover::kNotOurs;
  return RemoveIfLeftover(
      files, dir_fd, mark.name.c_str(), target,
      [&mark](int, const struct stat& status) { return status.st_ino == mark.inode; });
}

// What a note leads to: the one of the two files it names that is not
// under the file's name now. The new one, before the swap, may be known by
// its name alone, where it was named when it was made; after the swap,
// the note of a file made under its name knows no new inode, and the old
// file, under the temporary name, is known by its own.
TLeftover RemoveNotedLeftover(const TFileSystem& files, int dir_fd, const struct stat& target,
                              const struct stat& dir, const TReplacementNote& note) {
  if (!note.inodes_kept && !note.volume.empty() && !IsOfThisMount(note, dir)) {
    // Mounted again, where neither the device nor the inode numbers
    // survive: only the temporary's own name proves it, in this directory,
    // with what any leftover must be. One not here may be another
    // directory's file's, whose note stays for it.
    struct stat named {};
    if (files.Calls().FstatAt(dir_fd, note.temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? TLeftover::kElsewhere : TLeftover::kFailed;
    }
    const TLeftover outcome = RemoveIfLeftover(files, dir_fd, note.temporary.c_str(), target,
                                               [](int, const struct stat&) { return true; });
    return outcome == TLeftover::kNotOurs ? TLeftover::kElsewhere : outcome;
  }
  ino_t other = 0;
  if (target.st_ino == note.old_inode) {
    other = note.new_inode;
  } else if (note.new_inode == 0 || target.st_ino == note.new_inode) {
    other = note.old_inode;
  } else {
    return TLeftover::kNotOurs;  // another file has the name since
  }
  return RemoveIfLeftover(
      files, dir_fd, note.temporary.c_str(), target,
      [other](int, const struct stat& status) { return other == 0 || status.st_ino == other; });
}

}  // namespace

TTemporaryFile::TTemporaryFile(const TFileSystem& files)
    : files_(files), calls_(files.Calls()), writer_(calls_) {}

TStatus TTemporaryFile::Create(int dir_fd, const std::string& target_name, mode_t mode,
                               int target_fd, struct stat* expected) {
  Discard();
  dir_fd_ = dir_fd;
  target_name_ = target_name;
  target_fd_ = expected != nullptr ? target_fd : -1;
  expected_ = expected;
  target_inode_ = expected != nullptr ? expected->st_ino : 0;
  chosen_.clear();
  pointer_ =
      MarkName(files_, std::string(kMarkKind)).empty() ? TPointer::kNone : TPointer::kUndecided;
  mark_failure_.reset();
  TStatus unnamed = CreateUnnamed(dir_fd, mode);
  if (unnamed) return unnamed;
  // The file system (or the kernel) has no unnamed files; anything else is
  // a refusal or a shortage that a named file would meet as well.
  const int error = unnamed.Failure().reason.value();
  if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return unnamed;
  return CreateNamed(dir_fd, target_name, mode);
}

TStatus TTemporaryFile::CreateUnnamed(int dir_fd, mode_t mode) {
  TFileHandle handle(calls_, calls_.OpenAt(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (!handle.IsOpen()) return SystemFailure(TFailureKind::kCreate);
  if (calls_.Flock(handle.Fd(), LOCK_EX | LOCK_NB) != 0) {
    const TFailure failure = SystemFailure(TFailureKind::kCreate);
    handle.Close();
    return failure;
  }
  stream_.emplace(calls_, std::move(handle));
  return {};
}

TStatus TTemporaryFile::CreateNamed(int dir_fd, const std::string& target_name, mode_t mode) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string name = NewName(files_, target_name);
    // The file, its lock and its registration for the interrupt cleanup
    // appear together, so an interrupt can never leave it behind and a
    // later run never finds it unlocked while this one lives.
    const TBlockedInterrupts blocked(calls_);
    // The name is pointed to before it exists, so that no moment of its
    // life leaves it where a later run cannot find it.
    if (TStatus pointed = Point(name); !pointed) {
      Unpoint(false);
      return pointed;
    }
    if (!TInterruptCleanup::Register(dir_fd, name.c_str())) {
      Unpoint(false);
      return FailureOf(TFailureKind::kCreate, std::errc::filename_too_long);
    }
    TFileHandle handle(calls_,
                       calls_.OpenAt(dir_fd, name.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (handle.IsOpen() && calls_.Flock(handle.Fd(), LOCK_EX | LOCK_NB) == 0) {
      chosen_ = name;
      name_ = std::move(name);
      stream_.emplace(calls_, std::move(handle));
      RegisterPointer();
      return {};
    }
    const TFailure failure = SystemFailure(TFailureKind::kCreate);
    const bool made = handle.IsOpen();
    if (made) {
      calls_.UnlinkAt(dir_fd, name.c_str(), 0);
      handle.Close();
    }
    TInterruptCleanup::Unregister();
    if (failure.reason != std::errc::file_exists) {
      Unpoint(made);
      return failure;
    }
  }
  Unpoint(false);
  return FailureOf(TFailureKind::kCreate, std::errc::file_exists);
}

void TTemporaryFile::Mark(ino_t target_inode) {
  target_inode_ = target_inode;
  if (pointer_ == TPointer::kNone || pointer_ == TPointer::kNote) return;
  if (chosen_.empty()) chosen_ = NewName(files_, target_name_);
  if (TStatus marked = MarkNew(chosen_); !marked) {
    const int error = marked.Failure().reason.value();
    if (error == ENOTSUP && pointer_ == TPointer::kUndecided) {
      pointer_ = TPointer::kNote;
    } else {
      mark_failure_ = marked.Failure();
    }
  }
}

TStatus TTemporaryFile::MarkNew(const std::string& name) {
  const std::string mark = MarkName(files_, std::string(kMarkKind));
  const std::string value = NewFileMark(target_inode_, name);
  if (calls_.Fsetxattr(stream_->Handle(), mark.c_str(), value.data(), value.size(), 0) != 0) {
    return SystemFailure(TFailureKind::kCreate);
  }
  marked_ = true;
  return {};
}

bool TTemporaryFile::TargetStillExpected(bool own_change) {
  struct stat now {};
  if (calls_.Fstat(target_fd_, &now) != 0) return false;
  if (!own_change) return IsUnchanged(*expected_, now);
  if (!IsUnchangedButRenamed(*expected_, now)) return false;
  expected_->st_ctim = now.st_ctim;
  return true;
}

TStatus TTemporaryFile::MarkTarget(const std::string& value) {
  const std::string mark = MarkName(files_, std::string(kMarkKind));
  // Whatever changed the file before this would pass unseen once its
  // change time is taken as our own.
  if (!TargetStillExpected(false)) return ChangedSinceClaimed();
  if (calls_.Fsetxattr(target_fd_, mark.c_str(), value.data(), value.size(), 0) != 0) {
    return SystemFailure(TFailureKind::kCreate);
  }
  target_marked_ = true;
  if (calls_.Fsync(target_fd_) != 0) return SystemFailure(TFailureKind::kCreate);
  if (!TargetStillExpected(true)) return ChangedSinceClaimed();
  return {};
}

TStatus TTemporaryFile::Point(const std::string& name) {
  if (target_fd_ < 0 || pointer_ == TPointer::kNone) return {};
  if (pointer_ != TPointer::kNote) {
    TStatus marked = MarkTarget(PendingMark(name));
    if (marked) {
      pointer_ = TPointer::kMark;
      return {};
    }
    if (marked.Failure().reason.value() != ENOTSUP || pointer_ == TPointer::kMark) return marked;
    pointer_ = TPointer::kNote;
  }
  struct stat dir {};
  struct stat status {};
  if (calls_.Fstat(dir_fd_, &dir) != 0) return SystemFailure(TFailureKind::kCreate);
  TReplacementNote note;
  note.dir_dev = dir.st_dev;
  note.dir_inode = dir.st_ino;
  note.old_inode = expected_->st_ino;
  if (Exists() && calls_.Fstat(stream_->Handle(), &status) == 0) note.new_inode = status.st_ino;
  note.temporary = name;
  note.base_name = target_name_;
  if (TStatus volume = SetNoteVolume(calls_, dir_fd_, dir, note); !volume) return volume;
  note_name_ = NoteName(note);
  if (TStatus written = WriteNote(files_, note, dir_fd_, note_folder_); !written) return written;
  // No private state folder at all: nothing can point to the file, whose
  // name then lives as briefly as it can.
  if (!note_folder_.IsOpen()) pointer_ = TPointer::kNone;
  return {};
}

void TTemporaryFile::RegisterPointer() {
  // The named file lives while the content is written, and an interrupt
  // then takes away what points to it too. One that cannot be registered
  // stays for the next run to take away.
  const std::string note = note_folder_.IsOpen() ? note_name_ : std::string();
  (void)TInterruptCleanup::RegisterPointer(target_marked_ ? target_fd_ : -1,
                                           MarkName(files_, std::string(kMarkKind)).c_str(),
                                           note.empty() ? -1 : note_folder_.Fd(), note.c_str());
}

void TTemporaryFile::Unpoint(bool with_flush) {
  if (with_flush && (target_marked_ || note_folder_.IsOpen())) (void)calls_.Fsync(dir_fd_);
  if (target_marked_) {
    const std::string mark = MarkName(files_, std::string(kMarkKind));
    if (calls_.Fremovexattr(target_fd_, mark.c_str()) == 0) (void)TargetStillExpected(true);
    target_marked_ = false;
  }
  if (note_folder_.IsOpen()) {
    ForgetNote(files_, note_folder_.Fd(), note_name_);
    note_folder_ = TFileHandle();
  }
}

TStatus TTemporaryFile::Append(std::string_view bytes) {
  if (!writing_) {
    writer_.Start(stream_->Handle(), size_);
    writing_ = true;
  }
  if (TStatus written = writer_.Append(bytes); !written) return written;
  size_ += bytes.size();
  return {};
}

std::span<char> TTemporaryFile::Reserve(std::size_t count) {
  return writing_ ? writer_.Reserve(count) : std::span<char>();
}

TStatus TTemporaryFile::Commit(std::size_t count) {
  if (TStatus written = writer_.Commit(count); !written) return written;
  size_ += count;
  return {};
}

TStatus TTemporaryFile::AppendFrom(int from_fd, std::uint64_t count) {
  if (TStatus written = Written(); !written) return written;
  if (TStatus copied = CopyRange(calls_, from_fd, size_, stream_->Handle(), size_, count);
      !copied) {
    return copied;
  }
  writer_.Start(stream_->Handle(), size_);
  writer_.Advance(count);
  writing_ = true;
  size_ += count;
  return {};
}

TStatus TTemporaryFile::Written() {
  if (!writing_) return {};
  writing_ = false;
  return writer_.Finish();
}

namespace {

// Gives the open file the name; /proc is the way that needs no privilege,
// AT_EMPTY_PATH the one for a system without /proc.
int LinkOpenFile(TSystemCalls& calls, int fd, int dir_fd, const char* name) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (calls.LinkAt(AT_FDCWD, path.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return calls.LinkAt(fd, "", dir_fd, name, AT_EMPTY_PATH);
}

}  // namespace

TStatus TTemporaryFile::NameIt(const std::string& target_name) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string name = attempt == 0 && !chosen_.empty() ? chosen_ : NewName(files_, target_name);
    if (name != chosen_) {
      // Taken since it was pointed to: both pointers follow the new name.
      chosen_ = name;
      if (marked_ && (!MarkNew(name) || calls_.Fsync(stream_->Handle()) != 0)) {
        return SystemFailure(TFailureKind::kCreate);
      }
      if (TStatus pointed = Point(name); !pointed) return pointed;
    }
    if (!TInterruptCleanup::Register(dir_fd_, name.c_str())) {
      return FailureOf(TFailureKind::kWrite, std::errc::filename_too_long);
    }
    if (LinkOpenFile(calls_, stream_->Handle(), dir_fd_, name.c_str()) == 0) {
      name_ = std::move(name);
      return {};
    }
    const TFailure failure = SystemFailure(TFailureKind::kWrite);
    TInterruptCleanup::Unregister();
    if (failure.reason != std::errc::file_exists) return failure;
  }
  return FailureOf(TFailureKind::kWrite, std::errc::file_exists);
}

TStatus TTemporaryFile::Keep(
    const std::string& target_name, bool replace,
    const std::function<bool(const char* name, bool renamed)>& still_ours) {
  if (!Exists()) return FailureOf(TFailureKind::kWrite, std::errc::bad_file_descriptor);
  if (mark_failure_) return GiveUp(*mark_failure_);
  if (TStatus written = Written(); !written) return GiveUp(written.Failure());
  // One flush, before the name is given: the name must never show a file
  // whose data, or mark, is still on its way to the disk.
  if (calls_.Fsync(stream_->Handle()) != 0) return GiveUp(SystemFailure(TFailureKind::kWrite));
  // No interrupt can come between the pointer and the naming, which would
  // leave the pointer to a name never given, nor between the naming and
  // the rename.
  const TBlockedInterrupts blocked(calls_);
  if (name_.empty() && replace) {
    if (chosen_.empty()) chosen_ = NewName(files_, target_name);
    if (TStatus pointed = Point(chosen_); !pointed) return GiveUp(pointed.Failure());
  }
  // From the last look at the old file to the rename nothing waits on the
  // disk.
  if (!still_ours(target_name.c_str(), false)) return GiveUp(ChangedSinceClaimed());
  return replace ? SwapIn(target_name, still_ours) : TakeFreeName(target_name);
}

TStatus TTemporaryFile::TakeFreeName(const std::string& target_name) {
  // A link never replaces: the name is taken only if it is free.
  const bool named =
      name_.empty() ? LinkOpenFile(calls_, stream_->Handle(), dir_fd_, target_name.c_str()) == 0
                    : calls_.Rename(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str(),
                                    RENAME_NOREPLACE) == 0;
  if (!named) return GiveUp(SystemFailure(TFailureKind::kWrite));
  Forget(TLetGo::kSettled);
  return {};
}

TStatus TTemporaryFile::SwapIn(
    const std::string& target_name,
    const std::function<bool(const char* name, bool renamed)>& still_ours) {
  // A rename is the one call that replaces a name in one step, and it
  // takes a name, not a descriptor.
  if (name_.empty()) {
    if (TStatus named = NameIt(target_name); !named) return GiveUp(named.Failure());
  }
  if (calls_.Rename(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str(), RENAME_EXCHANGE) != 0) {
    // The rename's own error, before the look below makes calls of its own.
    const TFailure failure = SystemFailure(TFailureKind::kWrite);
    if (failure.reason == std::errc::no_such_file_or_directory &&
        !still_ours(target_name.c_str(), false)) {
      return GiveUp(ChangedSinceClaimed());  // removed since the last look
    }
    // Without a swap in one step (EINVAL), a plain rename, which sees
    // nothing that happens between the last look and itself.
    if (failure.reason != std::errc::invalid_argument) return GiveUp(failure);
    if (calls_.Rename(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str(), 0) != 0) {
      return GiveUp(SystemFailure(TFailureKind::kWrite));
    }
    Forget(TLetGo::kSettled);
    return {};
  }
  // The old file now has the temporary name; whatever reached it or its
  // name since the last look is seen now, and the swap undone.
  if (!still_ours(name_.c_str(), true)) return SwapBack(target_name);
  // A kill before this leaves the old content under the temporary name,
  // which the next run removes: the new file's mark names it. A mark
  // that outlives a failed removal lets the next run try again.
  Forget(calls_.UnlinkAt(dir_fd_, name_.c_str(), 0) == 0 ? TLetGo::kSettled
                                                         : TLetGo::kOldLeftBeside);
  return {};
}

TStatus TTemporaryFile::SwapBack(const std::string& target_name) {
  if (calls_.Rename(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str(), RENAME_EXCHANGE) == 0) {
    return GiveUp(ChangedSinceClaimed());
  }
  // Neither file may be lost: the changed old one keeps the name it has,
  // for the user to find, and nothing may lead a later run to it as a
  // leftover.
  Forget(TLetGo::kOldChangedBeside);
  return ChangedSinceClaimed();
}

TFailure TTemporaryFile::GiveUp(const TFailure& failure) {
  Discard();
  return failure;
}

void TTemporaryFile::Forget(TLetGo how) {
  // Whatever name the file has now is its own: no interrupt and no
  // Discard may take it away.
  writer_.Stop();
  writing_ = false;
  TInterruptCleanup::Unregister();
  name_.clear();
  if (how == TLetGo::kOldChangedBeside) {
    // The new file's mark names the old one as its leftover: its removal
    // is on disk before the run ends, or a power cut could bring it back.
    const bool marked = marked_;
    Unmark();
    if (marked) (void)calls_.Fsync(stream_->Handle());
    Unpoint(true);
    stream_.reset();
    return;
  }
  // The old file's mark went with it, or with its name.
  target_marked_ = false;
  // The directory flushed, the new file no longer needs to lead anywhere.
  // A flush that fails is not reported, since the rename cannot be taken
  // back; the mark and the note then stay for the next run to settle.
  if (calls_.Fsync(dir_fd_) == 0 && how == TLetGo::kSettled) {
    Unmark();
    Unpoint(false);
  }
  note_folder_ = TFileHandle();
  // Kept to be read, with the lock let go.
  saved_ = UnlockedStreamOf(calls_, stream_->Handle());
  stream_.reset();
}

void TTemporaryFile::Unmark() {
  if (!marked_) return;
  const std::string name = MarkName(files_, std::string(kMarkKind));
  (void)calls_.Fremovexattr(stream_->Handle(), name.c_str());
  marked_ = false;
}

void TTemporaryFile::Discard() {
  if (!Exists()) return;
  writer_.Stop();
  writing_ = false;
  const TBlockedInterrupts blocked(calls_);
  // The name goes while the lock is still held, so nobody ever sees it
  // unlocked. Its removal is on disk before what points to it goes, which
  // would else leave it there for good; where either fails, the pointer
  // stays for the next run, which finds the name gone or the file its own.
  const bool gone = name_.empty() ||
                    (calls_.UnlinkAt(dir_fd_, name_.c_str(), 0) == 0 && calls_.Fsync(dir_fd_) == 0);
  marked_ = false;
  stream_.reset();
  TInterruptCleanup::Unregister();
  name_.clear();
  if (gone) {
    Unpoint(false);
  } else {
    target_marked_ = false;
    note_folder_ = TFileHandle();
  }
}

void TTemporaryFile::RemoveLeftovers(const TFileSystem& files, int dir_fd,
                                     const std::string& target_name, int target_fd,
                                     const struct stat& target) {
  TSystemCalls& calls = files.Calls();
  const TMarkRead read = ReadMarkValue(files, target_fd);
  if (!read.value) {
    // Only a file system that keeps no marks has notes: the usual run
    // never looks into the state folder.
    if (read.error != ENOTSUP) return;
    std::optional<TFoundNote> found;
    struct stat dir {};
    if (calls.Fstat(dir_fd, &dir) != 0 || !(found = FindNote(files, dir_fd, dir, target_name)))
      return;
    if (!IsTemporaryName(found->note.temporary, Stem(files, target_name))) {
      ForgetNote(files, found->folder.Fd(), found->name);
      return;
    }
    const TLeftover outcome = RemoveNotedLeftover(files, dir_fd, target, dir, found->note);
    if (outcome == TLeftover::kGone || outcome == TLeftover::kNotOurs) {
      ForgetNote(files, found->folder.Fd(), found->name);
    }
    return;
  }
  const std::optional<TMark> mark = ParseMark(*read.value);
  if (!mark) return;  // none of ours
  // A name not of the form made for this file is nobody's to remove.
  const TLeftover outcome =
      mark->legacy ? RemoveLegacyLeftover(files, dir_fd, target_name, target, mark->inode)
      : IsTemporaryName(mark->name, Stem(files, target_name))
          ? RemoveMarkedLeftover(files, dir_fd, target, *mark)
          : TLeftover::kNotOurs;
  // What the mark named is gone, or was never left.
  if (outcome == TLeftover::kGone || outcome == TLeftover::kNotOurs) {
    (void)calls.Fremovexattr(target_fd, MarkName(files, std::string(kMarkKind)).c_str());
  }
}

bool TTemporaryFile::LeadsToALeftover(const TFileSystem& files, int dir_fd,
                                      const std::string& target_name, int target_fd) {
  const TMarkRead read = ReadMarkValue(files, target_fd);
  if (read.value) return true;
  // A mark that cannot be read may point somewhere all the same.
  if (read.error != ENOTSUP) return read.error != ENODATA;
  struct stat dir {};
  return files.Calls().Fstat(dir_fd, &dir) != 0 ||
         FindNote(files, dir_fd, dir, target_name).has_value();
}

}  // namespace fw
