// A file system of a given kind mounted for the tests: a small image made
// with the file system's own tools and mounted through a loop device (ext4,
// xfs, btrfs) or its FUSE program (NTFS, exFAT, vfat), or a folder mounted
// through bindfs without extended attributes (a folder on a tmpfs of the
// size, so that it fills like the others). Each lacks something that
// mapfix reaches for (O_TMPFILE, an exchange, extended attributes, inode
// flags, owners), which is why each is worth a test.
//
// Mounting needs root, the tools, loop devices or FUSE; where one is
// missing the image is not mounted and Why() says what was missing, for
// the test to skip with.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace mapfix_test {

enum class TImageKind { kExt4, kXfs, kBtrfs, kNtfs, kExfat, kVfat, kBindfs };

// The kind's name as the tests show it: "ext4", "ntfs-3g", "bindfs".
const char* NameOf(TImageKind kind);

class TFileSystemImage {
 public:
  // An image of size_mib MiB (sparse, so it costs little disk) in a
  // directory of its own under the temporary folder, made and mounted.
  // Images of the same kind may be made at once by tests that run in
  // parallel: every name is unique, and so, by a few pages more, is the
  // size, which is what tells one volume from another where a restart may
  // rename its device.
  TFileSystemImage(TImageKind kind, std::size_t size_mib);
  // Unmounted, its loop device or FUSE program gone, its directory removed.
  ~TFileSystemImage();
  TFileSystemImage(const TFileSystemImage&) = delete;
  TFileSystemImage& operator=(const TFileSystemImage&) = delete;

  // One image of the kind for the whole test process, made on first use and
  // gone when the process ends, so that each is mounted once per binary.
  // Its root is emptied (Clear) on every call.
  static TFileSystemImage& Shared(TImageKind kind);

  [[nodiscard]] TImageKind Kind() const { return kind_; }
  [[nodiscard]] bool Mounted() const { return mounted_; }
  // Why it is not mounted, for GTEST_SKIP.
  [[nodiscard]] const std::string& Why() const { return why_; }
  // The root of the mounted file system, which anyone may enter.
  [[nodiscard]] const std::string& MountPoint() const { return mount_point_; }
  [[nodiscard]] std::string File(const std::string& name) const {
    return mount_point_ + "/" + name;
  }
  // Names in the root, sorted, less what the file system keeps there of
  // its own (lost+found, NTFS's $RECYCLE.BIN and System Volume Information).
  [[nodiscard]] std::vector<std::string> Entries() const;
  // Removes everything Entries() lists.
  void Clear() const;
  [[nodiscard]] std::size_t FreeBytes() const;
  // Fills the file system with one file of the given name until at most
  // free_bytes remain, or until it takes no more; false when the file could
  // not be made.
  bool FillLeaving(const std::string& name, std::size_t free_bytes) const;
  // Unmounts it as a shutdown would, keeping its content for Mount.
  bool Unmount();
  // Mounts what Unmount left, under whatever device number the system
  // gives; false (and Why() says why) where that failed.
  bool Mount();
  // Unmounts it and mounts it again, as a restart would, under another
  // device number.
  bool MountAgain();

 private:
  bool Make();
  bool MountImage();

  TImageKind kind_;
  std::size_t size_bytes_;
  std::string directory_;
  std::string image_;
  std::string mount_point_;
  std::string loop_device_;  // where the FUSE program needs a block device
  bool mounted_ = false;
  std::string why_;
};

}  // namespace mapfix_test
