// What makes a replacement file indistinguishable from the file it replaces,
// apart from its content and inode: owner, group, mode bits, every extended
// attribute (POSIX ACLs are extended attributes) and the inode flags that
// the owner may set with chattr.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "maprewrite/file_layer/sys/file_result.h"

namespace fw {

class TFileSystem;
class TSystemCalls;

// What writing a file takes away, and its writer must give back once the
// content is in: the set-user-ID and set-group-ID bits and a file
// capability, which the system clears on a write; and the synchronous-write
// flag, given only then, or it would make every write of the content wait.
struct TPrivileges {
  mode_t mode = 0;
  std::optional<std::string> capability;
  bool synchronous = false;
};

// Gives the file open at to_fd the identity of the file open at from_fd,
// whose status is from. A failure when any part cannot be given exactly
// (not permitted, not supported); the file at to_fd is then in no defined
// state. The file at to_fd must still be empty.
[[nodiscard]] TStatus CopyIdentity(const TFileSystem& files, int from_fd, const struct stat& from,
                                   int to_fd);

// The same, and the privileges of the file at from_fd as PrivilegesOf would
// read them, taken from what the copy read, so nothing is read twice.
[[nodiscard]] TStatus CopyIdentity(const TFileSystem& files, int from_fd, const struct stat& from,
                                   int to_fd, TPrivileges& privileges);

// Read from the file at fd, whose status is status, before it is written.
[[nodiscard]] TPrivileges PrivilegesOf(TSystemCalls& calls, int fd, const struct stat& status);

// Gives them to the written file at fd; a failure when a part could not be
// given. Nothing to give, nothing done.
[[nodiscard]] TStatus RestorePrivileges(TSystemCalls& calls, int fd, const TPrivileges& privileges);

}  // namespace fw
