// A small tmpfs mounted for one test, for real full disks and read-only
// mounts. Needs root; Mounted() says whether it worked.
#pragma once

#include <cstddef>
#include <string>

namespace mapfix_test {

class TTmpfsMount {
 public:
  // Mounts a tmpfs of size_bytes on the directory, which must exist; with
  // inodes, one that holds no more files than that, its root included.
  TTmpfsMount(const std::string& directory, std::size_t size_bytes, std::size_t inodes = 0);
  ~TTmpfsMount();
  TTmpfsMount(const TTmpfsMount&) = delete;
  TTmpfsMount& operator=(const TTmpfsMount&) = delete;

  [[nodiscard]] bool Mounted() const { return mounted_; }
  // Makes the mount read-only; false when that fails.
  bool MakeReadOnly();
  // Fills the file system until at most free_bytes remain, with one file of
  // the given name.
  bool FillLeaving(const std::string& filler_path, std::size_t free_bytes) const;
  [[nodiscard]] std::size_t FreeBytes() const;

 private:
  std::string directory_;
  std::size_t size_bytes_;
  bool mounted_ = false;
};

}  // namespace mapfix_test
