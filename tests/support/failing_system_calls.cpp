#include "failing_system_calls.h"

#include <fcntl.h>

#include "given_home.h"

namespace mapfix_test {

using fw::TSystemCall;

TFailingSystemCalls::TFailingSystemCalls(std::optional<TFault> fault)
    : fault_(fault), counts_(fw::kSystemCallKinds, 0) {}

void TFailingSystemCalls::Restart(std::optional<TFault> fault) {
  const std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  log_.clear();
  counts_.assign(fw::kSystemCallKinds, 0);
  struck_ = false;
}

int TFailingSystemCalls::Count(TSystemCall call) const {
  return counts_[static_cast<std::size_t>(call)];
}

const TFault* TFailingSystemCalls::Strikes(TSystemCall call) {
  const std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back(call);
  const int count = ++counts_[static_cast<std::size_t>(call)];
  if (!fault_ || fault_->call != call || fault_->nth != count) return nullptr;
  struck_ = true;
  return &*fault_;
}

// The common form: fail with the fault's errno, or do the real call.
#define FAIL_OR(kind, result, real_call)     \
  if (const TFault* fault = Strikes(kind)) { \
    errno = fault->error;                    \
    return result;                           \
  }                                          \
  return real_call

int TFailingSystemCalls::Open(const char* path, int flags, mode_t mode) {
  FAIL_OR(TSystemCall::kOpen, -1, TSystemCalls::Open(path, flags, mode));
}
int TFailingSystemCalls::OpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  if (refuse_unnamed_files_ && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  FAIL_OR(TSystemCall::kOpenAt, -1, TSystemCalls::OpenAt(dir_fd, path, flags, mode));
}
ssize_t TFailingSystemCalls::Read(int fd, void* buffer, std::size_t count) {
  FAIL_OR(TSystemCall::kRead, -1, TSystemCalls::Read(fd, buffer, count));
}
ssize_t TFailingSystemCalls::Pread(int fd, void* buffer, std::size_t count, off_t offset) {
  FAIL_OR(TSystemCall::kPread, -1, TSystemCalls::Pread(fd, buffer, count, offset));
}
ssize_t TFailingSystemCalls::Write(int fd, const void* buffer, std::size_t count) {
  if (const TFault* fault = Strikes(TSystemCall::kWrite)) {
    switch (fault->effect) {
      case TFaultEffect::kShortWrite:
        return TSystemCalls::Write(fd, buffer, count > 1 ? count / 2 : count);
      case TFaultEffect::kZeroWrite:
        return 0;
      case TFaultEffect::kFail:
        errno = fault->error;
        return -1;
    }
  }
  return TSystemCalls::Write(fd, buffer, count);
}
ssize_t TFailingSystemCalls::Pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  if (const TFault* fault = Strikes(TSystemCall::kPwrite)) {
    switch (fault->effect) {
      case TFaultEffect::kShortWrite:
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
  FAIL_OR(TSystemCall::kFstat, -1, TSystemCalls::Fstat(fd, status));
}
int TFailingSystemCalls::FstatAt(int dir_fd, const char* path, struct stat* status, int flags) {
  FAIL_OR(TSystemCall::kFstatAt, -1, TSystemCalls::FstatAt(dir_fd, path, status, flags));
}
ssize_t TFailingSystemCalls::ReadLinkAt(int dir_fd, const char* path, char* buffer,
                                        std::size_t size) {
  FAIL_OR(TSystemCall::kReadLinkAt, -1, TSystemCalls::ReadLinkAt(dir_fd, path, buffer, size));
}
int TFailingSystemCalls::Flock(int fd, int operation) {
  FAIL_OR(TSystemCall::kFlock, -1, TSystemCalls::Flock(fd, operation));
}
int TFailingSystemCalls::Fsync(int fd) {
  FAIL_OR(TSystemCall::kFsync, -1, TSystemCalls::Fsync(fd));
}
int TFailingSystemCalls::SyncFileRange(int fd, off_t offset, off_t count, unsigned flags) {
  FAIL_OR(TSystemCall::kSyncFileRange, -1, TSystemCalls::SyncFileRange(fd, offset, count, flags));
}
int TFailingSystemCalls::Rename(int old_dir_fd, const char* old_path, int new_dir_fd,
                                const char* new_path, unsigned flags) {
  FAIL_OR(TSystemCall::kRename, -1,
          TSystemCalls::Rename(old_dir_fd, old_path, new_dir_fd, new_path, flags));
}
int TFailingSystemCalls::Fchown(int fd, uid_t owner, gid_t group) {
  FAIL_OR(TSystemCall::kFchown, -1, TSystemCalls::Fchown(fd, owner, group));
}
int TFailingSystemCalls::Fchmod(int fd, mode_t mode) {
  FAIL_OR(TSystemCall::kFchmod, -1, TSystemCalls::Fchmod(fd, mode));
}
int TFailingSystemCalls::Fallocate(int fd, int mode, off_t offset, off_t length) {
  FAIL_OR(TSystemCall::kFallocate, -1, TSystemCalls::Fallocate(fd, mode, offset, length));
}
int TFailingSystemCalls::Ftruncate(int fd, off_t length) {
  FAIL_OR(TSystemCall::kFtruncate, -1, TSystemCalls::Ftruncate(fd, length));
}
int TFailingSystemCalls::Close(int fd) {
  // A failing close still releases the descriptor, as on Linux.
  if (const TFault* fault = Strikes(TSystemCall::kClose)) {
    TSystemCalls::Close(fd);
    errno = fault->error;
    return -1;
  }
  return TSystemCalls::Close(fd);
}
int TFailingSystemCalls::UnlinkAt(int dir_fd, const char* path, int flags) {
  FAIL_OR(TSystemCall::kUnlinkAt, -1, TSystemCalls::UnlinkAt(dir_fd, path, flags));
}
// Where no file keeps an extended attribute.
#define NO_MARKS_HERE   \
  if (keep_no_marks_) { \
    errno = ENOTSUP;    \
    return -1;          \
  }

ssize_t TFailingSystemCalls::Flistxattr(int fd, char* names, std::size_t size) {
  NO_MARKS_HERE
  FAIL_OR(TSystemCall::kFlistxattr, -1, TSystemCalls::Flistxattr(fd, names, size));
}
ssize_t TFailingSystemCalls::Fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  NO_MARKS_HERE
  FAIL_OR(TSystemCall::kFgetxattr, -1, TSystemCalls::Fgetxattr(fd, name, value, size));
}
int TFailingSystemCalls::Fsetxattr(int fd, const char* name, const void* value, std::size_t size,
                                   int flags) {
  NO_MARKS_HERE
  FAIL_OR(TSystemCall::kFsetxattr, -1, TSystemCalls::Fsetxattr(fd, name, value, size, flags));
}
int TFailingSystemCalls::Fremovexattr(int fd, const char* name) {
  NO_MARKS_HERE
  FAIL_OR(TSystemCall::kFremovexattr, -1, TSystemCalls::Fremovexattr(fd, name));
}
int TFailingSystemCalls::Sigprocmask(int how, const sigset_t* set, sigset_t* old_set) {
  FAIL_OR(TSystemCall::kSigprocmask, -1, TSystemCalls::Sigprocmask(how, set, old_set));
}
int TFailingSystemCalls::Ioctl(int fd, unsigned long request, void* argument) {
  FAIL_OR(TSystemCall::kIoctl, -1, TSystemCalls::Ioctl(fd, request, argument));
}
int TFailingSystemCalls::MkdirAt(int dir_fd, const char* path, mode_t mode) {
  FAIL_OR(TSystemCall::kMkdirAt, -1, TSystemCalls::MkdirAt(dir_fd, path, mode));
}
int TFailingSystemCalls::Statx(int dir_fd, const char* path, int flags, unsigned mask,
                               struct statx* status) {
  FAIL_OR(TSystemCall::kStatx, -1, TSystemCalls::Statx(dir_fd, path, flags, mask, status));
}

int TFailingSystemCalls::LinkAt(int old_dir_fd, const char* old_path, int new_dir_fd,
                                const char* new_path, int flags) {
  FAIL_OR(TSystemCall::kLinkAt, -1,
          TSystemCalls::LinkAt(old_dir_fd, old_path, new_dir_fd, new_path, flags));
}
ssize_t TFailingSystemCalls::Getdents(int dir_fd, void* buffer, std::size_t size) {
  FAIL_OR(TSystemCall::kGetdents, -1, TSystemCalls::Getdents(dir_fd, buffer, size));
}
int TFailingSystemCalls::Fstatfs(int fd, struct statfs* status) {
  FAIL_OR(TSystemCall::kFstatfs, -1, TSystemCalls::Fstatfs(fd, status));
}
int TFailingSystemCalls::DupCloexec(int fd) {
  FAIL_OR(TSystemCall::kDupCloexec, -1, TSystemCalls::DupCloexec(fd));
}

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

}  // namespace mapfix_test
