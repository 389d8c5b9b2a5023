// Rewriting a file through its own inode, for when a new file cannot take
// its place without changing its identity (hard links, a directory that may
// not be written, an owner or attributes that cannot be given again).
#pragma once

#include <sys/types.h>

#include <string_view>

namespace fw {

// Replaces the content of the file open for writing at fd, old_size bytes
// long, with content, and flushes it to disk. All the room the content needs
// is reserved before the first old byte is overwritten, so a full disk or a
// quota raises EWriteError with the old content intact; interrupts wait
// until the rewrite is complete. The old bytes are held in memory meanwhile
// and written back if the overwrite fails, so only a disk that keeps
// failing, or a kill, can leave a mix of old and new bytes.
void RewriteInPlace(int fd, off_t old_size, std::string_view content);

}  // namespace fw
