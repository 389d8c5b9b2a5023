/*
 * Compares two stat records in nested steps: identity, then size, link count and modification
 * time, then change time.
 */
#include "maprewrite/file_layer/stream/file_status.h"

namespace fw {
namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool IsSameFile(const struct stat& a, const struct stat& b) {
  // Inode numbers are unique only within one device, so both must match.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsUnchangedButRenamed(const struct stat& before, const struct stat& now) {
  // A new mode or owner passes here, since it moves only the change time.
  return IsSameFile(before, now) && before.st_size == now.st_size &&
         before.st_nlink == now.st_nlink && SameTime(before.st_mtim, now.st_mtim);
}

bool IsUnchanged(const struct stat& before, const struct stat& now) {
  return IsUnchangedButRenamed(before, now) && SameTime(before.st_ctim, now.st_ctim);
}

}  // namespace fw
