#include "maprewrite/file_layer/temporary_file_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "maprewrite/file_layer/file_status.h"
#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/interrupt_cleanup.h"
#include "maprewrite/file_layer/state_folder.h"
#include "maprewrite/file_layer/system_calls_linux.h"

namespace fw {
namespace {

// Keeps ".NAME.XXXXXX.tmp" within the 255 bytes a file name may have.
constexpr std::size_t kMaxNameStem = 200;
constexpr std::size_t kSuffixSize = 6;
constexpr std::string_view kExtension = ".tmp";
constexpr int kMaxAttempts = 100;
constexpr std::uint64_t kWriteBackPiece = std::uint64_t{8} << 20;
constexpr std::string_view kProgramWord = "mapfix";
constexpr std::string_view kMarkKind = "replacing";

// Six letters or digits, different for every call. They need not be
// unpredictable: an existing name makes the attempt fail, and the next one
// differs.
std::string UniqueSuffix() {
  static std::uint64_t counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(::getpid()) << 20) ^
                      (++counter * 0x9E3779B97F4A7C15u);
  static constexpr char kDigits[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(kSuffixSize, '0');
  for (char& c : suffix) {
    c = kDigits[mix % (sizeof kDigits - 1)];
    mix /= sizeof kDigits - 1;
  }
  return suffix;
}

// ".NAME.mapfix-": a form that no other program would choose.
std::string Stem(const std::string& target_name) {
  return "." + target_name.substr(0, kMaxNameStem) + "." + std::string(kProgramWord) + "-";
}

// The mark of a new file: "v1 INODE", the inode of the file it replaces.
std::string MarkValue(ino_t inode) { return "v1 " + std::to_string(inode); }

std::optional<ino_t> ReadMark(const TFileSystem& files, int fd) {
  const std::string name = MarkName(files, std::string(kMarkKind));
  if (name.empty()) return std::nullopt;
  std::array<char, 64> value{};
  const ssize_t got = files.Calls().Fgetxattr(fd, name.c_str(), value.data(), value.size());
  if (got <= 3 || std::string_view(value.data(), 3) != "v1 ") return std::nullopt;
  ino_t inode = 0;
  const char* end = value.data() + got;
  const auto result = std::from_chars(value.data() + 3, end, inode);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return inode;
}

std::string NewName(const std::string& target_name) {
  std::string name = Stem(target_name);
  name += UniqueSuffix();
  name += kExtension;
  return name;
}

// Whether the name is one that NewName could have given for the target.
bool IsTemporaryName(std::string_view name, const std::string& stem) {
  if (name.size() != stem.size() + kSuffixSize + kExtension.size() || !name.starts_with(stem) ||
      !name.ends_with(kExtension)) {
    return false;
  }
  for (const char c : name.substr(stem.size(), kSuffixSize)) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Removes the leftover under the name if it is provably one: a regular
// file with one link and the target's owner, which no live run holds (a
// run holds its new file, and the old one it swapped out, locked until
// they are gone), and either marked for the target or the very file that
// the target's mark names.
void RemoveIfLeftover(const TFileSystem& files, int dir_fd, const char* name,
                      const struct stat& target, std::optional<ino_t> swapped_out) {
  TSystemCalls& calls = files.Calls();
  const TFileHandle file(
      calls,
      calls.OpenAt(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
  struct stat status {};
  struct stat named {};
  if (!file.IsOpen() || calls.Fstat(file.Fd(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_nlink != 1 || status.st_uid != target.st_uid || status.st_dev != target.st_dev ||
      calls.Flock(file.Fd(), LOCK_EX | LOCK_NB) != 0) {
    return;
  }
  const bool ours =
      (swapped_out && status.st_ino == *swapped_out) || ReadMark(files, file.Fd()) == target.st_ino;
  if (!ours || calls.FstatAt(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !IsSameFile(status, named)) {
    return;
  }
  calls.UnlinkAt(dir_fd, name, 0);
}

}  // namespace

TTemporaryFile::TTemporaryFile(const TFileSystem& files) : files_(files), calls_(files.Calls()) {}

TStatus TTemporaryFile::Create(int dir_fd, const std::string& target_name, mode_t mode) {
  Discard();
  dir_fd_ = dir_fd;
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
    std::string name = NewName(target_name);
    // The file, its lock and its registration for the interrupt cleanup
    // appear together, so an interrupt can never leave it behind and a
    // later run never finds it unlocked while this one lives.
    const TBlockedInterrupts blocked(calls_);
    if (!TInterruptCleanup::Register(dir_fd, name.c_str())) {
      return FailureOf(TFailureKind::kCreate, std::errc::filename_too_long);
    }
    TFileHandle handle(calls_,
                       calls_.OpenAt(dir_fd, name.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (handle.IsOpen() && calls_.Flock(handle.Fd(), LOCK_EX | LOCK_NB) == 0) {
      name_ = std::move(name);
      stream_.emplace(calls_, std::move(handle));
      return {};
    }
    const TFailure failure = SystemFailure(TFailureKind::kCreate);
    if (handle.IsOpen()) {
      calls_.UnlinkAt(dir_fd, name.c_str(), 0);
      handle.Close();
    }
    TInterruptCleanup::Unregister();
    if (failure.reason != std::errc::file_exists) return failure;
  }
  return FailureOf(TFailureKind::kCreate, std::errc::file_exists);
}

void TTemporaryFile::Mark(ino_t target_inode) {
  const std::string name = MarkName(files_, std::string(kMarkKind));
  const std::string value = MarkValue(target_inode);
  if (!name.empty()) {
    (void)calls_.Fsetxattr(stream_->Handle(), name.c_str(), value.data(), value.size(), 0);
  }
}

TStatus TTemporaryFile::Append(std::string_view bytes) {
  if (TStatus written = WriteFullyAt(calls_, stream_->Handle(), bytes, size_); !written) {
    return written;
  }
  Written(bytes.size());
  return {};
}

TStatus TTemporaryFile::AppendFrom(int from_fd, std::uint64_t count) {
  if (TStatus copied = CopyRange(calls_, from_fd, size_, stream_->Handle(), size_, count);
      !copied) {
    return copied;
  }
  Written(count);
  return {};
}

void TTemporaryFile::Written(std::uint64_t count) {
  // Sending each piece to the disk now, while the next is written, leaves
  // the flush in Keep little to wait for. Only a hint: the flush is what
  // counts.
  const std::uint64_t sent = size_ / kWriteBackPiece;
  size_ += count;
  if (size_ / kWriteBackPiece != sent) {
    SendToDisk(calls_, stream_->Handle(), sent * kWriteBackPiece, kWriteBackPiece);
  }
}

void TTemporaryFile::Kept() {
  saved_ = UnlockedStreamOf(calls_, stream_->Handle());
  stream_.reset();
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
    std::string name = NewName(target_name);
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

namespace {

// What Keep says when the file under the name is no longer the one to
// replace.
TFailure Refusal() { return FailureOf(TFailureKind::kCreate, std::errc::operation_canceled); }

}  // namespace

TStatus TTemporaryFile::Keep(
    const std::string& target_name, bool replace,
    const std::function<bool(const char* name, bool renamed)>& still_ours) {
  if (!Exists()) return FailureOf(TFailureKind::kWrite, std::errc::bad_file_descriptor);
  const auto failed = [this] {
    const TFailure failure = SystemFailure(TFailureKind::kWrite);
    Discard();
    return failure;
  };
  const auto refused = [this] {
    Discard();
    return Refusal();
  };
  // One flush, before the name is given: the name must never show a file
  // whose data is still on its way to the disk.
  if (calls_.Fsync(stream_->Handle()) != 0) return failed();
  // From the last look at the old file to the rename nothing waits on the
  // disk, and no interrupt can come between the naming and the rename.
  const TBlockedInterrupts blocked(calls_);
  if (!still_ours(target_name.c_str(), false)) return refused();
  if (!replace) {
    // A link never replaces: the name is taken only if it is free.
    if (name_.empty()) {
      if (LinkOpenFile(calls_, stream_->Handle(), dir_fd_, target_name.c_str()) != 0)
        return failed();
      Unmark();
      Kept();
      return {};
    }
    if (calls_.Rename(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str(), RENAME_NOREPLACE) !=
        0) {
      return failed();
    }
    TInterruptCleanup::Unregister();
    name_.clear();
    Unmark();
    Kept();
    return {};
  }
  // A rename is the one call that replaces a name in one step, and it
  // takes a name, not a descriptor.
  if (name_.empty()) {
    if (TStatus named = NameIt(target_name); !named) {
      Discard();
      return named;
    }
  }
  if (calls_.Rename(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str(), RENAME_EXCHANGE) == 0) {
    // The old file now has the temporary name; whatever reached it or its
    // name since the last look is seen now, and the swap undone.
    if (!still_ours(name_.c_str(), true)) {
      if (calls_.Rename(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str(), RENAME_EXCHANGE) !=
          0) {
        // Neither file may be lost: the changed old one keeps the name it
        // has, for the user to find.
        TInterruptCleanup::Unregister();
        name_.clear();
        stream_.reset();
        return Refusal();
      }
      return refused();
    }
    // A kill before this leaves the old content under the temporary name,
    // which the next run removes: the new file's mark names it. A mark
    // that outlives a failed removal lets the next run try again.
    if (calls_.UnlinkAt(dir_fd_, name_.c_str(), 0) != 0) {
      TInterruptCleanup::Unregister();
      name_.clear();
      Kept();
      return {};
    }
  } else if (errno == ENOENT && !still_ours(target_name.c_str(), false)) {
    return refused();  // removed since the last look
  } else if (errno != EINVAL ||
             calls_.Rename(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str(), 0) != 0) {
    // Without a swap in one step (EINVAL), a plain rename, which sees
    // nothing that happens between the last look and itself.
    return failed();
  }
  TInterruptCleanup::Unregister();
  name_.clear();
  Unmark();
  // The flush has reported whatever a close could; the lock goes with it.
  Kept();
  return {};
}

void TTemporaryFile::Unmark() {
  const std::string name = MarkName(files_, std::string(kMarkKind));
  if (!name.empty()) (void)calls_.Fremovexattr(stream_->Handle(), name.c_str());
}

void TTemporaryFile::Discard() {
  if (!Exists()) return;
  const TBlockedInterrupts blocked(calls_);
  // The name goes while the lock is still held, so nobody ever sees it
  // unlocked.
  if (!name_.empty()) calls_.UnlinkAt(dir_fd_, name_.c_str(), 0);
  stream_.reset();
  TInterruptCleanup::Unregister();
  name_.clear();
}

void TTemporaryFile::RemoveLeftovers(const TFileSystem& files, int dir_fd,
                                     const std::string& target_name, int target_fd,
                                     const struct stat& target) {
  TSystemCalls& calls = files.Calls();
  const std::optional<ino_t> swapped_out = ReadMark(files, target_fd);
  const TFileHandle directory(
      calls, calls.OpenAt(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
  if (!directory.IsOpen()) return;
  const std::string stem = Stem(target_name);
  // On the heap: a small stack limit (ulimit -s) may leave less room.
  std::vector<char> buffer(16384);
  for (;;) {
    const ssize_t got = calls.Getdents(directory.Fd(), buffer.data(), buffer.size());
    if (got <= 0) break;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      dirent64 entry{};
      std::memcpy(&entry, buffer.data() + at, std::min(sizeof entry, buffer.size() - at));
      const char* name = buffer.data() + at + offsetof(dirent64, d_name);
      if (IsTemporaryName(name, stem)) RemoveIfLeftover(files, dir_fd, name, target, swapped_out);
      at += entry.d_reclen;
    }
  }
  // The old file it names is gone, or was never left.
  const std::string mark = MarkName(files, std::string(kMarkKind));
  if (swapped_out && !mark.empty()) (void)calls.Fremovexattr(target_fd, mark.c_str());
}

}  // namespace fw
