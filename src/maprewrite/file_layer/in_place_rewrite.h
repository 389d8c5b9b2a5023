// Rewriting a file through its own inode, for when a new file cannot take
// its place without changing its identity (hard links, a directory that may
// not be written, an owner or attributes that cannot be given again, a file
// mounted over its name).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

namespace fw {

// Replaces the content of the file open for writing at fd, whose status is
// status, with content, and flushes it to disk. All the room the content
// needs is reserved before the first old byte is overwritten, so a full
// disk or a quota raises EWriteError with the old content intact;
// interrupts wait until the rewrite is complete. Before the overwrite the
// new content is flushed to a journal (rewrite_journal.h), so that the next
// run can finish what a kill or a power cut cut short; where no journal can
// be kept the file is rewritten all the same, as a plain overwrite would.
// The old bytes are held in memory meanwhile and written back if the
// overwrite fails.
void RewriteInPlace(int fd, const struct stat& status, std::string_view content);

// Writes all the bytes at offset; false when a write fails or writes nothing.
[[nodiscard]] bool WriteFullyAt(int fd, std::string_view bytes, off_t offset);

}  // namespace fw
