/*
 * Mounts a tmpfs of limited size for the object's life, and can fill it or make it read-only. A
 * failed mount does not throw but leaves mounted_ false, so check Mounted() before relying on the
 * rest.
 */
#include "tmpfs_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

namespace mapfix_test {

TTmpfsMount::TTmpfsMount(const std::string& directory, std::size_t size_bytes, std::size_t inodes)
    : directory_(directory), size_bytes_(size_bytes) {
  std::string options = "size=" + std::to_string(size_bytes) + ",mode=0755";
  // Zero adds no option and leaves the system's default limit.
  if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
  mounted_ = ::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TTmpfsMount::~TTmpfsMount() {
  if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
}

bool TTmpfsMount::MakeReadOnly() {
  const std::string options = "size=" + std::to_string(size_bytes_);
  return ::mount("tmpfs", directory_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.c_str()) ==
         0;
}

std::size_t TTmpfsMount::FreeBytes() const {
  struct statvfs status {};
  if (::statvfs(directory_.c_str(), &status) != 0) return 0;
  // Blocks are counted in units of f_frsize: 10 free blocks of 4096 give 40960 bytes.
  return static_cast<std::size_t>(status.f_bavail) * status.f_frsize;
}

bool TTmpfsMount::FillLeaving(const std::string& filler_path, std::size_t free_bytes) const {
  const int fd = ::open(filler_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(4096, 'f');
  bool ok = true;
  // Space is checked before each block, so less than free_bytes may remain: from 12288 free with a
  // limit of 10000, one more block leaves 8192.
  while (ok && FreeBytes() > free_bytes) {
    ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  }
  ::close(fd);
  return ok;
}

}  // namespace mapfix_test
