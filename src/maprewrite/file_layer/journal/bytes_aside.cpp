/*
 * Collects bytes in order and later writes them all over another file. A negative fd_ makes the
 * appends and WriteOver use memory_; otherwise the bytes lie in the file at fd_ from base_ on. In
 * both cases size_ counts them, and in a file it places the next append.
 */
#include "maprewrite/file_layer/journal/bytes_aside.h"

#include "maprewrite/file_layer/sys/file_system.h"

namespace fw {
namespace {

constexpr std::uint64_t kHeldInMemory = std::uint64_t{4} << 20;
// How much is sent on to the disk at a time, so that a later flush has
// little left to wait for.
constexpr std::uint64_t kWriteBackPiece = std::uint64_t{8} << 20;

}  // namespace

TBytesAside TBytesAside::Unnamed(const TFileSystem& files) {
  TBytesAside aside(files.Calls());
  // Memory serves where no file can be had.
  if (TResult<TFileHandle> file = UnnamedFile(files)) aside.owned_ = std::move(*file);
  aside.fd_ = aside.owned_.Fd();
  return aside;
}

TBytesAside TBytesAside::For(const TFileSystem& files, std::uint64_t size) {
  return size <= kHeldInMemory ? TBytesAside(files.Calls()) : Unnamed(files);
}

TStatus TBytesAside::Append(std::string_view bytes) {
  if (fd_ < 0) {
    memory_.append(bytes);
    size_ += bytes.size();
    return {};
  }
  if (TStatus written = WriteFullyAt(*calls_, fd_, bytes, base_ + size_); !written) return written;
  // Pieces are counted from the start of the file, not from base_: with base_ + size_ at 7 MiB and
  // 2 MiB appended, the quotient goes from 0 to 1 and the first 8 MiB are sent.
  const std::uint64_t sent = (base_ + size_) / kWriteBackPiece;
  size_ += bytes.size();
  if ((base_ + size_) / kWriteBackPiece != sent) {
    SendToDisk(*calls_, fd_, sent * kWriteBackPiece, kWriteBackPiece);
  }
  return {};
}

TStatus TBytesAside::AppendFrom(int from_fd, std::uint64_t from, std::uint64_t count) {
  if (fd_ < 0) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    if (TStatus got = ReadExactlyAt(*calls_, from_fd, bytes.data(), bytes.size(), from); !got) {
      return got;
    }
    memory_.append(bytes);
    size_ += count;
    return {};
  }
  TStatus copied = CopyRange(*calls_, from_fd, from, fd_, base_ + size_, count);
  // A failed copy leaves size_ alone, so the next append starts at the same offset.
  if (copied) size_ += count;
  return copied;
}

TStatus TBytesAside::WriteOver(int fd) const {
  if (fd_ < 0) return WriteFullyAt(*calls_, fd, memory_, 0);
  return CopyRange(*calls_, fd_, base_, fd, 0, size_);
}

}  // namespace fw
