// What makes a replacement file indistinguishable from the file it replaces,
// apart from its content and inode: owner, group, mode bits, every extended
// attribute (POSIX ACLs are extended attributes) and the inode flags that
// the owner may set with chattr.
#pragma once

#include <sys/stat.h>

namespace fw {

// Gives the file open at to_fd the identity of the file open at from_fd,
// whose status is from. False when any part cannot be given exactly (not
// permitted, not supported); the file at to_fd is then in no defined state.
// The file at to_fd must still be empty.
[[nodiscard]] bool CopyIdentity(int from_fd, const struct stat& from, int to_fd);

}  // namespace fw
