// What tells whether a file is still the one that was read, unchanged.
//
// flock keeps out only those who ask for it, so a file read for a rewrite
// is also recorded as it was when it was opened (device, inode, size,
// modification and change times to the nanosecond); the save compares that
// record with the file and with what its name leads to, once when it claims
// the file for writing and again as late as it can before the new content
// takes over.
#pragma once

#include "maprewrite/file_layer/stream/file_stream.h"

namespace fw {

// The same inode on the same device.
[[nodiscard]] bool IsSameFile(const TFileStatus& a, const TFileStatus& b);
// The same file with the same size and times: any write, truncation,
// change of mode, owner, link count or attribute since moves the change
// time at least, which the system keeps to the nanosecond where it can.
[[nodiscard]] bool IsUnchanged(const TFileStatus& before, const TFileStatus& now);
// The same, for a file that has been renamed since, which moves its change
// time: the same file with the same size, link count and modification time.
[[nodiscard]] bool IsUnchangedButRenamed(const TFileStatus& before, const TFileStatus& now);

}  // namespace fw
