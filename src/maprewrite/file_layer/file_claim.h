// A file held from the moment it is read until its new content has taken
// its place, so that nobody's change made in between is silently undone.
//
// flock keeps out only those who ask for it, so the claim also records what
// the file was when it was opened (device, inode, size, modification and
// change times to the nanosecond); the save compares that record with the
// file and with what its name leads to, once when it claims the file for
// writing and again as late as it can before the new content takes over.
#pragma once

#include <string>

#include "maprewrite/file_layer/file_stream.h"

namespace fw {

class TFileClaim {
 public:
  // Opens the file for reading with a shared lock, which it keeps for its
  // life; raises EFOpenError as TFileStream does.
  explicit TFileClaim(const std::string& file_name)
      : name_(file_name), stream_(file_name, fmOpenRead) {}

  [[nodiscard]] const std::string& Name() const { return name_; }
  [[nodiscard]] const TFileStream& Stream() const { return stream_; }
  // The file as it was opened, before its first byte was read.
  [[nodiscard]] const TFileStatus& Status() const { return stream_.Status(); }
  // Closes the file, keeping its status: for a system whose share modes let
  // no handle that writes in while this one is open.
  void Release() { (void)stream_.Close(); }

 private:
  std::string name_;
  TFileStream stream_;
};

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
