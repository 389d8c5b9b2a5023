// Bytes set aside for the length of one rewrite: at an offset of a file
// (the content of a journal), in an unnamed file of the user's own that
// goes when it closes, or in memory where no such file can be had.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "maprewrite/file_layer/stream/file_stream.h"

namespace fw {

// A file of this user's own that no other user can open and that is gone
// once closed; a kWrite failure when none can be had. Each system's
// (unnamed_file_*).
[[nodiscard]] TResult<TFileHandle> UnnamedFile(const TFileSystem& files);

class TBytesAside {
 public:
  // In memory; what is written to a file goes through calls, which must
  // outlive the object, as in the two below.
  explicit TBytesAside(TSystemCalls& calls) : calls_(&calls) {}
  // In the file open at fd from offset base on; the caller keeps it open.
  TBytesAside(TSystemCalls& calls, int fd, std::uint64_t base)
      : calls_(&calls), fd_(fd), base_(base) {}
  // In an unnamed file of its own, or else in memory.
  static TBytesAside Unnamed(const TFileSystem& files);
  // For size bytes: in memory when they are few enough to need no room on
  // a disk that may be full.
  static TBytesAside For(const TFileSystem& files, std::uint64_t size);

  [[nodiscard]] std::uint64_t Size() const { return size_; }
  [[nodiscard]] TStatus Append(std::string_view bytes);
  // The next count bytes are those of the file at from_fd at offset from;
  // the failure's kind says whether the read or the write failed.
  [[nodiscard]] TStatus AppendFrom(int from_fd, std::uint64_t from, std::uint64_t count);
  // Writes all the bytes over the file at fd from its first byte on.
  [[nodiscard]] TStatus WriteOver(int fd) const;

 private:
  TSystemCalls* calls_;
  TFileHandle owned_;
  int fd_ = -1;
  std::uint64_t base_ = 0;
  std::uint64_t size_ = 0;
  std::string memory_;
};

}  // namespace fw
