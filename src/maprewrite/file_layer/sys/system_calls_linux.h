// The system calls through which files are read and replaced.
//
// Every call goes through one object, handed down in a TFileSystem
// (file_system.h), so that tests can make any single call fail the way a
// real disk, lock or permission would, and check that the file survives.
// The system's own object (SystemsOwnCalls) calls the system directly.
// Each member has the system call's own arguments and results: -1 (or a null
// pointer) with errno set on failure.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace fw {

// A flag of this seam's own, for Open and OpenAt: the path is resolved as
// by openat2(2) with RESOLVE_NO_SYMLINKS, failing with ELOOP where a
// symbolic link is met, and with ENOSYS where the kernel has no openat2.
// The open stays the same kind of call, so that a fault meant for it
// strikes it.
inline constexpr int kOpenNoLinks = 1 << 30;

// One kind per member of TSystemCalls, for fakes that count and fail calls.
enum class TSystemCall {
  kOpen,
  kOpenAt,
  kRead,
  kPread,
  kWrite,
  kPwrite,
  kFstat,
  kFstatAt,
  kReadLinkAt,
  kFlock,
  kFsync,
  kSyncFileRange,
  kRename,
  kFchown,
  kFchmod,
  kFallocate,
  kFtruncate,
  kClose,
  kUnlinkAt,
  kFlistxattr,
  kFgetxattr,
  kFsetxattr,
  kFremovexattr,
  kSigprocmask,
  kIoctl,
  kMkdirAt,
  kStatx,
  kLinkAt,
  kGetdents,
  kFstatfs,
  kGetpwuid,
  kDupCloexec,
};
inline constexpr int kSystemCallKinds = static_cast<int>(TSystemCall::kDupCloexec) + 1;

// The member's name, for test messages.
std::string_view SystemCallName(TSystemCall call);

class TSystemCalls {
 public:
  TSystemCalls() = default;
  TSystemCalls(const TSystemCalls&) = delete;
  TSystemCalls& operator=(const TSystemCalls&) = delete;
  TSystemCalls(TSystemCalls&&) = delete;
  TSystemCalls& operator=(TSystemCalls&&) = delete;
  virtual ~TSystemCalls() = default;

  virtual int Open(const char* path, int flags, mode_t mode);
  virtual int OpenAt(int dir_fd, const char* path, int flags, mode_t mode);
  virtual ssize_t Read(int fd, void* buffer, std::size_t count);
  virtual ssize_t Pread(int fd, void* buffer, std::size_t count, off_t offset);
  virtual ssize_t Write(int fd, const void* buffer, std::size_t count);
  virtual ssize_t Pwrite(int fd, const void* buffer, std::size_t count, off_t offset);
  virtual int Fstat(int fd, struct stat* status);
  virtual int FstatAt(int dir_fd, const char* path, struct stat* status, int flags);
  virtual ssize_t ReadLinkAt(int dir_fd, const char* path, char* buffer, std::size_t size);
  virtual int Flock(int fd, int operation);
  virtual int Fsync(int fd);
  virtual int SyncFileRange(int fd, off_t offset, off_t count, unsigned flags);
  // renameat2(2); flags 0 is a plain renameat.
  virtual int Rename(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path,
                     unsigned flags);
  virtual int Fchown(int fd, uid_t owner, gid_t group);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Fallocate(int fd, int mode, off_t offset, off_t length);
  virtual int Ftruncate(int fd, off_t length);
  virtual int Close(int fd);
  virtual int UnlinkAt(int dir_fd, const char* path, int flags);
  virtual ssize_t Flistxattr(int fd, char* names, std::size_t size);
  virtual ssize_t Fgetxattr(int fd, const char* name, void* value, std::size_t size);
  virtual int Fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags);
  virtual int Fremovexattr(int fd, const char* name);
  virtual int Sigprocmask(int how, const sigset_t* set, sigset_t* old_set);
  // ioctl(2) with a pointer argument (the inode flags and version).
  virtual int Ioctl(int fd, unsigned long request, void* argument);
  virtual int MkdirAt(int dir_fd, const char* path, mode_t mode);
  virtual int Statx(int dir_fd, const char* path, int flags, unsigned mask, struct statx* status);
  virtual int LinkAt(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path,
                     int flags);
  // getdents64(2): directory entries as struct linux_dirent64 records.
  virtual ssize_t Getdents(int dir_fd, void* buffer, std::size_t size);
  virtual int Fstatfs(int fd, struct statfs* status);
  // getpwuid_r(3), which may read files or ask a directory service: like
  // it, the error number as the result, and found null where the user
  // database has no entry.
  virtual int Getpwuid(uid_t user, struct passwd* entry, char* buffer, std::size_t size,
                       struct passwd** found);
  // fcntl(2) F_DUPFD_CLOEXEC: a second descriptor of the same open file.
  virtual int DupCloexec(int fd);
};

}  // namespace fw
