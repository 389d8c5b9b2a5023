// A small btrfs, copy on write, in an image file mounted through a loop
// device: for a real full disk where an overwrite needs fresh room. Needs
// root, mkfs.btrfs, a loop device and btrfs in the kernel; Reason() says
// which was missing when it could not be mounted.
#pragma once

#include <cstddef>
#include <string>

#include "mapfix_runner.h"

namespace mapfix_test {

class TBtrfsImage {
 public:
  TBtrfsImage();
  ~TBtrfsImage();
  TBtrfsImage(const TBtrfsImage&) = delete;
  TBtrfsImage& operator=(const TBtrfsImage&) = delete;

  [[nodiscard]] bool Mounted() const { return mounted_; }
  [[nodiscard]] const std::string& Reason() const { return reason_; }
  // The mounted file system's root.
  [[nodiscard]] const std::string& Root() const { return root_; }

  // Fills it with files of 64 KiB until no more can be written, then
  // removes as many of them as given, so that about that many times 64 KiB
  // are free; flushed, for btrfs counts what it frees only then.
  bool FillLeaving(std::size_t free_pieces);
  // Removes the filling.
  void Empty();
  // Removes everything in it.
  void Clear();

 private:
  TScratchDir scratch_;
  std::string image_;
  std::string root_;
  std::string filling_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace mapfix_test
