#include "maprewrite/file_layer/identity/file_identity_linux.h"

#include <linux/fs.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {
namespace {

constexpr mode_t kModeBits = 07777;

// The inode flags that chattr sets and that the file's owner may set: no
// dump, no atime update, no copy-on-write, compression, synchronous
// writes, secure deletion, undeletable, no tail merging. The others need
// privileges (immutable, append only, journalled data) or are the file
// system's own (extents, inline data).
constexpr int kOwnersFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOW_FL | FS_COMPR_FL | FS_SYNC_FL |
                             FS_SECRM_FL | FS_UNRM_FL | FS_NOTAIL_FL;
// Given once the content is written (see TPrivileges).
constexpr int kFlagsAfterTheWrite = FS_SYNC_FL;
constexpr const char* kCapability = "security.capability";
// An identity that cannot be given keeps the file from a new one.
constexpr TFailureKind kFailedAs = TFailureKind::kCreate;

// Errors that say the file system keeps no inode flags at all. A FUSE file
// system answers an ioctl it does not know as it likes: ntfs-3g with EINVAL.
bool HasNoFlags(int error) {
  return error == ENOTTY || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// Errors from a change of owner or mode that may only mean the file system
// keeps none (fusefat: ENOSYS) or will not be told (EPERM). They lose
// nothing where the new file already is what the change would make it.
bool MayKeepNone(int error) { return error == ENOSYS || error == EPERM; }

bool HasOwnerOf(const struct stat& file, const struct stat& from) {
  return file.st_uid == from.st_uid && file.st_gid == from.st_gid;
}

bool HasModeOf(const struct stat& file, const struct stat& from) {
  return (file.st_mode & kModeBits) == (from.st_mode & kModeBits);
}

// Runs a change (fchown, fchmod) that the file at fd must be given; its
// failure is forgiven only where the file already has what it would give.
template <typename TChange, typename THas>
TStatus GiveExactly(TSystemCalls& calls, int fd, const struct stat& from, TChange change,
                    THas has) {
  if (change() == 0) return {};
  const TFailure failed = SystemFailure(kFailedAs);
  struct stat now {};
  if (!MayKeepNone(failed.reason.value()) || calls.Fstat(fd, &now) != 0 || !has(now, from)) {
    return failed;
  }
  return {};
}

// The names of the file's extended attributes, each ending with a NUL. A
// file system without extended attributes has none.
TResult<std::string> ListAttributes(TSystemCalls& calls, int fd) {
  std::string names;
  for (;;) {
    const ssize_t size = calls.Flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::string();
      return SystemFailure(kFailedAs);
    }
    names.resize(static_cast<std::size_t>(size));
    if (size == 0) return names;
    const ssize_t got = calls.Flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno != ERANGE) return SystemFailure(kFailedAs);  // ERANGE: the list grew meanwhile
  }
}

TResult<std::string> ReadAttribute(TSystemCalls& calls, int fd, const char* name) {
  std::string value;
  for (;;) {
    const ssize_t size = calls.Fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return SystemFailure(kFailedAs);
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = calls.Fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return SystemFailure(kFailedAs);
  }
}

std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> result;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::size_t stop = end == std::string::npos ? names.size() : end;
    if (stop > at) result.emplace_back(names, at, stop - at);
    at = stop + 1;
  }
  return result;
}

// The capability among them, where there is one, is kept in capability.
TStatus CopyAttributes(const TFileSystem& files, int from_fd, int to_fd,
                       std::optional<std::string>& capability) {
  TSystemCalls& calls = files.Calls();
  TResult<std::string> names = ListAttributes(calls, from_fd);
  if (!names) return names.Failure();
  TResult<std::string> inherited = ListAttributes(calls, to_fd);
  if (!inherited) return inherited.Failure();
  std::vector<std::string> wanted = SplitNames(*names);
  // Our own marks belong to the file they were set on, not to its content.
  const std::string own = MarkName(files, "");
  if (!own.empty()) {
    std::erase_if(wanted, [&own](const std::string& name) { return name.starts_with(own); });
  }
  // A new file may have inherited attributes, a default ACL for one; the
  // original did not have them, so neither may its replacement.
  for (const std::string& name : SplitNames(*inherited)) {
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
        calls.Fremovexattr(to_fd, name.c_str()) != 0) {
      return SystemFailure(kFailedAs);
    }
  }
  for (const std::string& name : wanted) {
    TResult<std::string> value = ReadAttribute(calls, from_fd, name.c_str());
    if (!value) return value.Failure();
    if (calls.Fsetxattr(to_fd, name.c_str(), value->data(), value->size(), 0) != 0) {
      return SystemFailure(kFailedAs);
    }
    if (name == kCapability) capability = std::move(*value);
  }
  return {};
}

// The owner's flags of the file at from_fd, given to the empty file at
// to_fd, whose own flags (some inherited from its directory) make way for
// them. Copy-on-write can only be turned off while the file is empty, which
// is why this happens before any content is written. The flags read are
// kept in from_flags.
TStatus CopyFlags(TSystemCalls& calls, int from_fd, int to_fd, int& from_flags) {
  if (calls.Ioctl(from_fd, FS_IOC_GETFLAGS, &from_flags) != 0) {
    if (!HasNoFlags(errno)) return SystemFailure(kFailedAs);
    from_flags = 0;
  }
  int to_flags = 0;
  if (calls.Ioctl(to_fd, FS_IOC_GETFLAGS, &to_flags) != 0) {
    // Only a file without flags may go where flags are not kept.
    if (!HasNoFlags(errno)) return SystemFailure(kFailedAs);
    if ((from_flags & kOwnersFlags) != 0) {
      return FailureOf(kFailedAs, std::errc::operation_not_supported);
    }
    return {};
  }
  const int wanted =
      (to_flags & ~kOwnersFlags) | (from_flags & kOwnersFlags & ~kFlagsAfterTheWrite);
  if (wanted == to_flags) return {};
  int set = wanted;
  int now = 0;
  if (calls.Ioctl(to_fd, FS_IOC_SETFLAGS, &set) != 0 ||
      calls.Ioctl(to_fd, FS_IOC_GETFLAGS, &now) != 0) {
    return SystemFailure(kFailedAs);
  }
  // A flag the file system does not keep may be dropped without a word.
  if ((now & kOwnersFlags) != (wanted & kOwnersFlags)) {
    return FailureOf(kFailedAs, std::errc::operation_not_supported);
  }
  return {};
}

bool HasFlag(TSystemCalls& calls, int fd, int flag) {
  int flags = 0;
  return calls.Ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & flag) != 0;
}

}  // namespace

TStatus CopyIdentity(const TFileSystem& files, int from_fd, const struct stat& from, int to_fd) {
  TPrivileges unused;
  return CopyIdentity(files, from_fd, from, to_fd, unused);
}

TStatus CopyIdentity(const TFileSystem& files, int from_fd, const struct stat& from, int to_fd,
                     TPrivileges& privileges) {
  TSystemCalls& calls = files.Calls();
  // The owner first: a change of owner clears the set-user-ID and
  // set-group-ID bits and file capabilities, which the later steps restore.
  if (TStatus given = GiveExactly(
          calls, to_fd, from, [&] { return calls.Fchown(to_fd, from.st_uid, from.st_gid); },
          HasOwnerOf);
      !given) {
    return given;
  }
  if (TStatus given = GiveExactly(
          calls, to_fd, from, [&] { return calls.Fchmod(to_fd, from.st_mode & kModeBits); },
          HasModeOf);
      !given) {
    return given;
  }
  // What the file's privileges are was read on the way: a change to them
  // from now on moves its change time, which the swap refuses.
  privileges = TPrivileges{};
  privileges.mode = from.st_mode & kModeBits;
  if (TStatus copied = CopyAttributes(files, from_fd, to_fd, privileges.capability); !copied) {
    return copied;
  }
  int from_flags = 0;
  if (TStatus copied = CopyFlags(calls, from_fd, to_fd, from_flags); !copied) return copied;
  privileges.synchronous = (from_flags & kFlagsAfterTheWrite) != 0;
  // The system may quietly drop a bit it does not allow us to set (the
  // set-group-ID bit for a group we are not in): check what it kept.
  struct stat now {};
  if (calls.Fstat(to_fd, &now) != 0) return SystemFailure(kFailedAs);
  if (!HasOwnerOf(now, from) || !HasModeOf(now, from)) {
    return FailureOf(kFailedAs, std::errc::operation_not_permitted);
  }
  return {};
}

TPrivileges PrivilegesOf(TSystemCalls& calls, int fd, const struct stat& status) {
  TPrivileges privileges;
  privileges.mode = status.st_mode & kModeBits;
  // None to give back, whatever kept it from being read.
  if (TResult<std::string> value = ReadAttribute(calls, fd, kCapability)) {
    privileges.capability = std::move(*value);
  }
  privileges.synchronous = HasFlag(calls, fd, kFlagsAfterTheWrite);
  return privileges;
}

TStatus RestorePrivileges(TSystemCalls& calls, int fd, const TPrivileges& privileges) {
  // Every part is tried; the first that failed is the one reported.
  TStatus restored;
  const auto failed = [&restored] {
    if (restored) restored = SystemFailure(kFailedAs);
  };
  if ((privileges.mode & (S_ISUID | S_ISGID)) != 0 && calls.Fchmod(fd, privileges.mode) != 0) {
    failed();
  }
  if (privileges.capability && calls.Fsetxattr(fd, kCapability, privileges.capability->data(),
                                               privileges.capability->size(), 0) != 0) {
    failed();
  }
  if (privileges.synchronous) {
    int flags = 0;
    if (calls.Ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= kFlagsAfterTheWrite, calls.Ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
      failed();
    }
  }
  return restored;
}

}  // namespace fw
