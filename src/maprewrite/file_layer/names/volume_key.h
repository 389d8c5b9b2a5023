// What tells one volume from another across a remount. A FUSE file system
// gets another device number on every mount, and a power cut implies one,
// so a note named from the device is not found by the run after it; the
// key is read instead from what the volume itself reports (its kind, and
// its size, or the folder, image or server it serves), which a remount
// keeps.
#pragma once

#include <sys/stat.h>

#include <string>

#include "maprewrite/file_layer/sys/file_result.h"

namespace fw {

class TSystemCalls;

struct TVolumeKey {
  // Blank-separated words without a line break; empty where the mount the
  // file lies on could not be found.
  std::string key;
  // Whether the kind is known to give a file the same inode number after a
  // remount (or to come back empty, as tmpfs does): only then may a note
  // name a file by its inode. The FAT family and exFAT number files as
  // they are looked up, and an unknown FUSE program may do the same.
  bool keeps_inodes = false;
  // The file's path from the volume's root, which a mount elsewhere keeps:
  // what tells one folder from another where inode numbers do not. Empty
  // where the system does not tell it.
  std::string path;
};

// The key of the volume the open file lies on, whose status is given. A
// kOpen failure where the mount table could not be read for a shortage or
// a failing call; a system without one gives an empty key.
[[nodiscard]] TResult<TVolumeKey> VolumeKeyOf(TSystemCalls& calls, int fd,
                                              const struct stat& status);

}  // namespace fw
