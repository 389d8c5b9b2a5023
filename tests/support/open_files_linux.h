// What another process has open, as /proc shows it: for a test that acts on
// a running mapfix at a moment of its run (the file open, the new file
// made), and must know that the moment came.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mapfix_test {

// The paths that the process's descriptors are open on; an unnamed or
// removed file shows as "DIR/#INODE (deleted)". Empty once it has ended.
std::vector<std::string> OpenFilesOf(pid_t pid);

// Whether one of them is the file at path (its links resolved).
bool HasOpen(pid_t pid, const std::string& path);

}  // namespace mapfix_test
