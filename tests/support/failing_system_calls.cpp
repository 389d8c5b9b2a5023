/*
 * Stands in for the real system calls, logs them, and makes one chosen call fail. Each override
 * describes its call to Strikes by kind, by the subject it touches and by name; Strikes logs it
 * and returns the fault if this is the call to fail, otherwise the override goes on to
 * TSystemCalls. Subjects are told apart by comparing device and inode with those that Watch
 * stored, so a fault that names a subject needs Watch first. Restart clears the log and the
 * matching state between runs, under the mutex that Strikes also takes.
 */
#include "failing_system_calls.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "given_home.h"

namespace mapfix_test {

using fw::TSystemCall;

TFailingSystemCalls::TFailingSystemCalls(std::optional<TFault> fault)
    : fault_(fault), counts_(fw::kSystemCallKinds, 0) {}

// What Watch stored stays, as do the settings for the home, unnamed files and attributes, so
// several runs can be made against the same file with a different fault each.
void TFailingSystemCalls::Restart(std::optional<TFault> fault) {
  const std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  log_.clear();
  counts_.assign(fw::kSystemCallKinds, 0);
  reached_ = false;
  matched_ = 0;
  struck_ = false;
}

// Failed calls are included, since Strikes counts before it looks at the fault. Calls turned away
// by refuse_unnamed_files_ or keep_no_marks_ never get to Strikes and are not counted.
int TFailingSystemCalls::Count(TSystemCall call) const {
  return counts_[static_cast<std::size_t>(call)];
}

namespace {

// The path the system gives for what a descriptor is open on; an unnamed
// or removed file keeps its directory's, as "DIR/#INODE (deleted)".
std::string PathOf(int fd) {
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(proc.c_str(), link, sizeof link);
  if (length <= 0) return "";
  // readlink writes no closing zero, so the string is made from the returned length.
  std::string path(link, static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

// Works on the text alone: "a.map" gives ".", "/a.map" gives "/", and "/x/a.map" gives "/x".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Keeps identities instead of the path, so that the file is known by any spelling and through any
// descriptor. If path is a symbolic link, the file is the link's target but the directory is the
// one holding the link. When either stat fails, the earlier watch stays as it was. A new file
// later renamed over the path has another inode and counts as kBeside until Watch is called again.
void TFailingSystemCalls::Watch(const std::string& path) {
  struct stat file {};
  struct stat directory {};
  if (::stat(path.c_str(), &file) != 0) return;
  if (::stat(DirectoryOf(path).c_str(), &directory) != 0) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  file_ = {file.st_dev, file.st_ino};
  directory_ = {directory.st_dev, directory.st_ino};
  watching_ = true;
}

// Follows symbolic links, so a link to the directory counts as the directory. A path that cannot
// be examined is not it.
bool TFailingSystemCalls::IsItsDirectory(int dir_fd, const char* path) const {
  struct stat status {};
  return ::fstatat(dir_fd, path, &status, 0) == 0 &&
         TIdentity{status.st_dev, status.st_ino} == directory_;
}

// Unknown (kAny) matches no subject that a fault names.
TSubject TFailingSystemCalls::OfDescriptor(int fd) const {
  struct stat status {};
  // The probes here and in OfName call the system directly, not through the overrides: those would
  // log the probe and try to lock the mutex that Strikes already holds.
  if (!watching_ || ::fstat(fd, &status) != 0) return TSubject::kAny;
  if (TIdentity{status.st_dev, status.st_ino} == file_) return TSubject::kTheFile;
  if (S_ISDIR(status.st_mode)) {
    return TIdentity{status.st_dev, status.st_ino} == directory_ ? TSubject::kItsDirectory
                                                                 : TSubject::kFolderElsewhere;
  }
  const std::string path = PathOf(fd);
  if (!path.starts_with('/')) return TSubject::kAny;  // a pipe, a socket
  // For an unnamed file the link reads "/x/#123 (deleted)"; PathOf cuts that to "/x/#123" and
  // DirectoryOf to "/x", so a temporary file without a name still counts as beside the watched
  // one.
  return IsItsDirectory(AT_FDCWD, DirectoryOf(path).c_str()) ? TSubject::kBeside
                                                             : TSubject::kElsewhere;
}

// Judges a name by what it leads to before the call is carried out. For a call that creates
// something there may be nothing yet, so made tells what is about to appear there.
TSubject TFailingSystemCalls::OfName(int dir_fd, const char* path, TMade made) const {
  if (!watching_) return TSubject::kAny;
  // An empty name (AT_EMPTY_PATH) is the descriptor's own file.
  if (*path == '\0' && dir_fd != AT_FDCWD) return OfDescriptor(dir_fd);
  // An empty name gets here only with AT_FDCWD, and then stands for the working directory.
  const std::string name = *path == '\0' ? "." : path;
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : name.substr(0, slash);
  // An unnamed file is made in the folder that the name leads to.
  if (made == TMade::kUnnamedFile) {
    // With O_TMPFILE the path is the folder itself, so the whole name is compared; cutting off its
    // last part would test the parent folder.
    return IsItsDirectory(dir_fd, name.c_str()) ? TSubject::kBeside : TSubject::kElsewhere;
  }
  struct stat status {};
  // The last link is not followed: a symbolic link to the watched file is judged by the folder it
  // lies in, not as kTheFile.
  if (::fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Without this a folder about to be made next to the watched file would be taken for a file
    // beside it.
    if (made == TMade::kFolder) return TSubject::kFolderElsewhere;
    return IsItsDirectory(dir_fd, folder.c_str()) ? TSubject::kBeside : TSubject::kElsewhere;
  }
  if (TIdentity{status.st_dev, status.st_ino} == file_) return TSubject::kTheFile;
  if (S_ISDIR(status.st_mode)) {
    return TIdentity{status.st_dev, status.st_ino} == directory_ ? TSubject::kItsDirectory
                                                                 : TSubject::kFolderElsewhere;
  }
  return IsItsDirectory(dir_fd, folder.c_str()) ? TSubject::kBeside : TSubject::kElsewhere;
}

namespace {

// A fault without a name fits each call. Otherwise the wanted text may stand anywhere in the name,
// so ".map" fits "/x/a.map", and a call that has no name does not fit.
bool IsNamed(const char* name, const char* wanted) {
  return wanted == nullptr || (name != nullptr && std::strstr(name, wanted) != nullptr);
}

}  // namespace

// Decides whether this call is the one to fail. A fault with an "after" condition first waits for
// that call, which is itself never failed or counted as a match, even if it would fit the fault
// too. Then matching calls are counted up to nth. The subject comes as a function because finding
// it takes system calls of its own; it is asked only when the fault names a subject and the kind
// and name already fit.
template <typename Subject>
const TFault* TFailingSystemCalls::Strikes(TSystemCall call, Subject&& subject, const char* name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back(call);
  ++counts_[static_cast<std::size_t>(call)];
  if (!fault_) return nullptr;
  if (fault_->after && !reached_) {
    const TFault::TAfter& after = *fault_->after;
    reached_ = after.call == call && IsNamed(name, after.named) &&
               (after.on == TSubject::kAny || subject() == after.on);
    return nullptr;
  }
  if (fault_->call != call || !IsNamed(name, fault_->named)) return nullptr;
  if (fault_->on != TSubject::kAny && subject() != fault_->on) return nullptr;
  // The count goes on past nth, so a fault strikes once per run: with nth 2 the first match
  // passes, the second fails, and the third passes again.
  if (++matched_ != fault_->nth) return nullptr;
  struck_ = true;
  // Points into fault_, so the caller has to be done with it before Restart replaces the fault.
  return &*fault_;
}

// For a call that has neither a subject nor a name; a fault that asks for either does not fit it.
const TFault* TFailingSystemCalls::Strikes(TSystemCall call) {
  return Strikes(call, [] { return TSubject::kAny; });
}

// The common form: fail with the fault's errno, or do the real call.
#define FAIL_ON(kind, subject, name, result, real_call) \
  if (const TFault* fault = Strikes(                    \
          kind, [&] { return subject; }, name)) {       \
    errno = fault->error;                               \
    return result;                                      \
  }                                                     \
  return real_call
// The form for calls on a descriptor. They pass no name, so a fault with a name does not fit them.
// Like FAIL_ON it returns on both paths and has to be the last thing in a function, and the real
// call is evaluated only when no fault strikes.
#define FAIL_OR(kind, fd, result, real_call) \
  FAIL_ON(kind, OfDescriptor(fd), nullptr, result, real_call)

int TFailingSystemCalls::Open(const char* path, int flags, mode_t mode) {
  FAIL_ON(TSystemCall::kOpen, OfName(AT_FDCWD, path), path, -1,
          TSystemCalls::Open(path, flags, mode));
}
int TFailingSystemCalls::OpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  // O_TMPFILE contains the bit of O_DIRECTORY, so the whole mask is compared; testing for any
  // common bit would also refuse the plain opening of a directory. The refusal comes before
  // Strikes, so it does not appear in the log.
  if (refuse_unnamed_files_ && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  FAIL_ON(TSystemCall::kOpenAt,
          OfName(dir_fd, path, unnamed ? TMade::kUnnamedFile : TMade::kNothing), path, -1,
          TSystemCalls::OpenAt(dir_fd, path, flags, mode));
}
ssize_t TFailingSystemCalls::Read(int fd, void* buffer, std::size_t count) {
  FAIL_OR(TSystemCall::kRead, fd, -1, TSystemCalls::Read(fd, buffer, count));
}
ssize_t TFailingSystemCalls::Pread(int fd, void* buffer, std::size_t count, off_t offset) {
  FAIL_OR(TSystemCall::kPread, fd, -1, TSystemCalls::Pread(fd, buffer, count, offset));
}
ssize_t TFailingSystemCalls::Write(int fd, const void* buffer, std::size_t count) {
  // Writing has three ways to go wrong, so it handles the fault itself instead of using FAIL_OR.
  if (const TFault* fault = Strikes(TSystemCall::kWrite, [&] { return OfDescriptor(fd); })) {
    switch (fault->effect) {
      case TFaultEffect::kShortWrite:
        // Half of the bytes really are written, so the file holds what the result says: 9 asked
        // for gives 4. A single byte is written whole, since half of it would round down to a zero
        // write.
        return TSystemCalls::Write(fd, buffer, count > 1 ? count / 2 : count);
      case TFaultEffect::kZeroWrite:
        // No error is reported and errno is left as it is; the caller sees only that nothing was
        // written.
        return 0;
      case TFaultEffect::kFail:
        errno = fault->error;
        return -1;
    }
  }
  return TSystemCalls::Write(fd, buffer, count);
}
ssize_t TFailingSystemCalls::Pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  if (const TFault* fault = Strikes(TSystemCall::kPwrite, [&] { return OfDescriptor(fd); })) {
    switch (fault->effect) {
      case TFaultEffect::kShortWrite:
        // The offset stays the same, so the part written is the first half of the buffer at the
        // place asked for.
        return TSystemCalls::Pwrite(fd, buffer, count > 1 ? count / 2 : count, offset);
      case TFaultEffect::kZeroWrite:
        return 0;
      case TFaultEffect::kFail:
        errno = fault->error;
        return -1;
    }
  }
  return TSystemCalls::Pwrite(fd, buffer, count, offset);
}
int TFailingSystemCalls::Fstat(int fd, struct stat* status) {
  FAIL_OR(TSystemCall::kFstat, fd, -1, TSystemCalls::Fstat(fd, status));
}
int TFailingSystemCalls::FstatAt(int dir_fd, const char* path, struct stat* status, int flags) {
  FAIL_ON(TSystemCall::kFstatAt, OfName(dir_fd, path), path, -1,
          TSystemCalls::FstatAt(dir_fd, path, status, flags));
}
ssize_t TFailingSystemCalls::ReadLinkAt(int dir_fd, const char* path, char* buffer,
                                        std::size_t size) {
  FAIL_ON(TSystemCall::kReadLinkAt, OfName(dir_fd, path), path, -1,
          TSystemCalls::ReadLinkAt(dir_fd, path, buffer, size));
}
int TFailingSystemCalls::Flock(int fd, int operation) {
  FAIL_OR(TSystemCall::kFlock, fd, -1, TSystemCalls::Flock(fd, operation));
}
int TFailingSystemCalls::Fsync(int fd) {
  FAIL_OR(TSystemCall::kFsync, fd, -1, TSystemCalls::Fsync(fd));
}
int TFailingSystemCalls::SyncFileRange(int fd, off_t offset, off_t count, unsigned flags) {
  FAIL_OR(TSystemCall::kSyncFileRange, fd, -1,
          TSystemCalls::SyncFileRange(fd, offset, count, flags));
}
int TFailingSystemCalls::Rename(int old_dir_fd, const char* old_path, int new_dir_fd,
                                const char* new_path, unsigned flags) {
  // Judged by the new name as it is before the rename: kTheFile when the watched file is about to
  // be replaced. A fault cannot pick a rename by its old name.
  FAIL_ON(TSystemCall::kRename, OfName(new_dir_fd, new_path), new_path, -1,
          TSystemCalls::Rename(old_dir_fd, old_path, new_dir_fd, new_path, flags));
}
int TFailingSystemCalls::Fchown(int fd, uid_t owner, gid_t group) {
  FAIL_OR(TSystemCall::kFchown, fd, -1, TSystemCalls::Fchown(fd, owner, group));
}
int TFailingSystemCalls::Fchmod(int fd, mode_t mode) {
  FAIL_OR(TSystemCall::kFchmod, fd, -1, TSystemCalls::Fchmod(fd, mode));
}
int TFailingSystemCalls::Fallocate(int fd, int mode, off_t offset, off_t length) {
  FAIL_OR(TSystemCall::kFallocate, fd, -1, TSystemCalls::Fallocate(fd, mode, offset, length));
}
int TFailingSystemCalls::Ftruncate(int fd, off_t length) {
  FAIL_OR(TSystemCall::kFtruncate, fd, -1, TSystemCalls::Ftruncate(fd, length));
}
int TFailingSystemCalls::Close(int fd) {
  // A failing close still releases the descriptor, as on Linux.
  if (const TFault* fault = Strikes(TSystemCall::kClose, [&] { return OfDescriptor(fd); })) {
    // The real close comes first because it may set errno itself, which would overwrite the
    // fault's error.
    TSystemCalls::Close(fd);
    errno = fault->error;
    return -1;
  }
  return TSystemCalls::Close(fd);
}
int TFailingSystemCalls::UnlinkAt(int dir_fd, const char* path, int flags) {
  // The name is looked up before the removal, while it can still be told what it leads to.
  FAIL_ON(TSystemCall::kUnlinkAt, OfName(dir_fd, path), path, -1,
          TSystemCalls::UnlinkAt(dir_fd, path, flags));
}
// Where no file keeps an extended attribute.
#define NO_MARKS_HERE   \
  if (keep_no_marks_) { \
    errno = ENOTSUP;    \
    return -1;          \
  }

ssize_t TFailingSystemCalls::Flistxattr(int fd, char* names, std::size_t size) {
  // Stands before Strikes in all four attribute calls, so with keep_no_marks_ set they are neither
  // logged nor open to a fault.
  NO_MARKS_HERE
  FAIL_OR(TSystemCall::kFlistxattr, fd, -1, TSystemCalls::Flistxattr(fd, names, size));
}
// The name a fault is compared with is here that of the attribute, not a path; the same holds for
// setting and removing one.
ssize_t TFailingSystemCalls::Fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  NO_MARKS_HERE
  FAIL_ON(TSystemCall::kFgetxattr, OfDescriptor(fd), name, -1,
          TSystemCalls::Fgetxattr(fd, name, value, size));
}
int TFailingSystemCalls::Fsetxattr(int fd, const char* name, const void* value, std::size_t size,
                                   int flags) {
  NO_MARKS_HERE
  FAIL_ON(TSystemCall::kFsetxattr, OfDescriptor(fd), name, -1,
          TSystemCalls::Fsetxattr(fd, name, value, size, flags));
}
int TFailingSystemCalls::Fremovexattr(int fd, const char* name) {
  NO_MARKS_HERE
  FAIL_ON(TSystemCall::kFremovexattr, OfDescriptor(fd), name, -1,
          TSystemCalls::Fremovexattr(fd, name));
}
int TFailingSystemCalls::Sigprocmask(int how, const sigset_t* set, sigset_t* old_set) {
  FAIL_ON(TSystemCall::kSigprocmask, TSubject::kAny, nullptr, -1,
          TSystemCalls::Sigprocmask(how, set, old_set));
}
int TFailingSystemCalls::Ioctl(int fd, unsigned long request, void* argument) {
  FAIL_OR(TSystemCall::kIoctl, fd, -1, TSystemCalls::Ioctl(fd, request, argument));
}
int TFailingSystemCalls::MkdirAt(int dir_fd, const char* path, mode_t mode) {
  // mkdir normally finds nothing at the path, so kFolder is what makes a new folder count as
  // kFolderElsewhere.
  FAIL_ON(TSystemCall::kMkdirAt, OfName(dir_fd, path, TMade::kFolder), path, -1,
          TSystemCalls::MkdirAt(dir_fd, path, mode));
}
int TFailingSystemCalls::Statx(int dir_fd, const char* path, int flags, unsigned mask,
                               struct statx* status) {
  FAIL_ON(TSystemCall::kStatx, OfName(dir_fd, path), path, -1,
          TSystemCalls::Statx(dir_fd, path, flags, mask, status));
}

int TFailingSystemCalls::LinkAt(int old_dir_fd, const char* old_path, int new_dir_fd,
                                const char* new_path, int flags) {
  // Judged by the new name. Nothing is there yet as a rule, so a link made in the watched file's
  // folder counts as kBeside.
  FAIL_ON(TSystemCall::kLinkAt, OfName(new_dir_fd, new_path), new_path, -1,
          TSystemCalls::LinkAt(old_dir_fd, old_path, new_dir_fd, new_path, flags));
}
ssize_t TFailingSystemCalls::Getdents(int dir_fd, void* buffer, std::size_t size) {
  FAIL_OR(TSystemCall::kGetdents, dir_fd, -1, TSystemCalls::Getdents(dir_fd, buffer, size));
}
int TFailingSystemCalls::Fstatfs(int fd, struct statfs* status) {
  FAIL_OR(TSystemCall::kFstatfs, fd, -1, TSystemCalls::Fstatfs(fd, status));
}
int TFailingSystemCalls::DupCloexec(int fd) {
  FAIL_OR(TSystemCall::kDupCloexec, fd, -1, TSystemCalls::DupCloexec(fd));
}

// Follows getpwuid_r: an error is the returned number, not errno, and found is set to null. The
// fault is asked first, so it strikes even when a home was given; with a home and no fault, the
// entry is made from it and the system's user database is not asked.
int TFailingSystemCalls::Getpwuid(uid_t user, struct passwd* entry, char* buffer, std::size_t size,
                                  struct passwd** found) {
  if (const TFault* fault = Strikes(TSystemCall::kGetpwuid)) {
    *found = nullptr;
    return fault->error;
  }
  if (home_) return GiveEntry(user, *home_, entry, buffer, size, found);
  return TSystemCalls::Getpwuid(user, entry, buffer, size, found);
}

#undef FAIL_OR
#undef FAIL_ON

}  // namespace mapfix_test
