/*
 * Carries out the file layer's calls on Linux by handing the arguments straight to the C library
 * or the kernel. Results and errno come back untouched: a call cut short by a signal, or a read or
 * write of fewer bytes than asked, is left to the caller. Only the two opens choose between
 * routes, going through openat2 when kOpenNoLinks is set. The object keeps no state, so one shared
 * instance serves the program.
 */
#include "maprewrite/file_layer/sys/system_calls_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "maprewrite/file_layer/sys/file_system.h"

namespace fw {
std::string_view SystemCallName(TSystemCall call) {
  // The enum's value is the index, so the names must keep TSystemCall's order: kDupCloexec, 31,
  // gives "fcntl". A kind added without a name still compiles and yields an empty one.
  static constexpr std::array<std::string_view, kSystemCallKinds> kNames = {
      "open",       "openat",     "read",       "pread",     "write",        "pwrite",
      "fstat",      "fstatat",    "readlinkat", "flock",     "fsync",        "sync_file_range",
      "rename",     "fchown",     "fchmod",     "fallocate", "ftruncate",    "close",
      "unlinkat",   "flistxattr", "fgetxattr",  "fsetxattr", "fremovexattr", "sigprocmask",
      "ioctl",      "mkdirat",    "statx",      "linkat",    "getdents",     "fstatfs",
      "getpwuid_r", "fcntl"};
  return kNames[static_cast<std::size_t>(call)];
}

namespace {

// Goes through syscall, which turns a kernel error into -1 and errno just as open does. O_TMPFILE
// includes the O_DIRECTORY bit, so it is compared whole: a plain directory open must not pass a
// mode.
int OpenWithoutLinks(int dir_fd, const char* path, int flags, mode_t mode) {
  open_how how{};
  // The seam's own bit is cleared because openat2 fails with EINVAL on flags it does not know,
  // where open ignores them. Going through unsigned keeps a sign bit from spreading into the upper
  // half of the 64-bit field.
  how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags & ~kOpenNoLinks));
  // openat2 refuses a mode that the open would not use.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
  // Covers every component of the path, where O_NOFOLLOW would check only the last.
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
}

}  // namespace

int TSystemCalls::Open(const char* path, int flags, mode_t mode) {
  // AT_FDCWD makes a relative path start at the working directory, as it does for open.
  if ((flags & kOpenNoLinks) != 0) return OpenWithoutLinks(AT_FDCWD, path, flags, mode);
  return ::open(path, flags, mode);
}
int TSystemCalls::OpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  if ((flags & kOpenNoLinks) != 0) return OpenWithoutLinks(dir_fd, path, flags, mode);
  return ::openat(dir_fd, path, flags, mode);
}
ssize_t TSystemCalls::Read(int fd, void* buffer, std::size_t count) {
  return ::read(fd, buffer, count);
}
// Leaves the descriptor's file offset where it was, unlike Read.
ssize_t TSystemCalls::Pread(int fd, void* buffer, std::size_t count, off_t offset) {
  return ::pread(fd, buffer, count, offset);
}
ssize_t TSystemCalls::Write(int fd, const void* buffer, std::size_t count) {
  return ::write(fd, buffer, count);
}
ssize_t TSystemCalls::Pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  return ::pwrite(fd, buffer, count, offset);
}
int TSystemCalls::Fstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int TSystemCalls::FstatAt(int dir_fd, const char* path, struct stat* status, int flags) {
  return ::fstatat(dir_fd, path, status, flags);
}
// The target is not null-terminated, and one longer than size is cut without an error: a result
// equal to size may be incomplete.
ssize_t TSystemCalls::ReadLinkAt(int dir_fd, const char* path, char* buffer, std::size_t size) {
  return ::readlinkat(dir_fd, path, buffer, size);
}
// The lock belongs to the open file, not the descriptor, so one made by DupCloexec shares it.
int TSystemCalls::Flock(int fd, int operation) { return ::flock(fd, operation); }
int TSystemCalls::Fsync(int fd) { return ::fsync(fd); }
// Writes out data pages only, not the file's metadata, so it does not replace Fsync.
int TSystemCalls::SyncFileRange(int fd, off_t offset, off_t count, unsigned flags) {
  return ::sync_file_range(fd, offset, count, flags);
}
int TSystemCalls::Rename(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path,
                         unsigned flags) {
  return ::renameat2(old_dir_fd, old_path, new_dir_fd, new_path, flags);
}
int TSystemCalls::Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int TSystemCalls::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int TSystemCalls::Fallocate(int fd, int mode, off_t offset, off_t length) {
  return ::fallocate(fd, mode, offset, length);
}
int TSystemCalls::Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
// Linux frees the descriptor even when close reports EINTR; a retry could close a number already
// reused.
int TSystemCalls::Close(int fd) { return ::close(fd); }
int TSystemCalls::UnlinkAt(int dir_fd, const char* path, int flags) {
  return ::unlinkat(dir_fd, path, flags);
}
// The names come back to back, each ended by a null; size 0 only asks how much room they need.
ssize_t TSystemCalls::Flistxattr(int fd, char* names, std::size_t size) {
  return ::flistxattr(fd, names, size);
}
ssize_t TSystemCalls::Fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int TSystemCalls::Fsetxattr(int fd, const char* name, const void* value, std::size_t size,
                            int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}
int TSystemCalls::Fremovexattr(int fd, const char* name) { return ::fremovexattr(fd, name); }
int TSystemCalls::Sigprocmask(int how, const sigset_t* set, sigset_t* old_set) {
  return ::sigprocmask(how, set, old_set);
}
int TSystemCalls::Ioctl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}
int TSystemCalls::MkdirAt(int dir_fd, const char* path, mode_t mode) {
  return ::mkdirat(dir_fd, path, mode);
}
int TSystemCalls::Statx(int dir_fd, const char* path, int flags, unsigned mask,
                        struct statx* status) {
  return ::statx(dir_fd, path, flags, mask, status);
}

int TSystemCalls::LinkAt(int old_dir_fd, const char* old_path, int new_dir_fd, const char* new_path,
                         int flags) {
  return ::linkat(old_dir_fd, old_path, new_dir_fd, new_path, flags);
}
// Returns the bytes filled in, and 0 at the end of the directory.
ssize_t TSystemCalls::Getdents(int dir_fd, void* buffer, std::size_t size) {
  return ::getdents64(dir_fd, buffer, size);
}
int TSystemCalls::Fstatfs(int fd, struct statfs* status) { return ::fstatfs(fd, status); }
// The 0 is the lowest descriptor number acceptable. The copy shares the file offset with fd.
int TSystemCalls::DupCloexec(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// The strings in entry point into buffer, so it must outlive their use; ERANGE means it was too
// small.
int TSystemCalls::Getpwuid(uid_t user, struct passwd* entry, char* buffer, std::size_t size,
                           struct passwd** found) {
  return ::getpwuid_r(user, entry, buffer, size, found);
}

TSystemCalls& SystemsOwnCalls() {
  static TSystemCalls calls;
  return calls;
}

}  // namespace fw
