#include "maprewrite/file_layer/stream/file_growth_linux.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {
namespace {

constexpr std::uint64_t kZeroPiece = std::uint64_t{1} << 20;
// What a copy-on-write file system may refuse to give although it counts
// it as free: btrfs's own measure of a file system that is exhausted.
constexpr std::uint64_t kKeptBack = std::uint64_t{4} << 20;

// File systems whose overwrite goes to fresh blocks. Not in every
// <linux/magic.h>.
constexpr long kZfsMagic = 0x2FC12FC1;
constexpr long kBcachefsMagic = 0xCA451A4E;

bool IsCopyOnWrite(long type) {
  return type == static_cast<long>(BTRFS_SUPER_MAGIC) || type == kZfsMagic ||
         type == kBcachefsMagic;
}

// The file system cannot set this size by itself; a shortage or a limit is
// not among these, and writing would meet it as well.
bool CannotSetSize(int error) {
  return error == EPERM || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace

TResult<TGrowth> GrowWithZeros(TSystemCalls& calls, int fd, std::uint64_t size,
                               std::uint64_t new_size) {
  if (new_size <= size) return TGrowth::kReserved;
  const auto from = static_cast<off_t>(size);
  if (calls.Fallocate(fd, 0, from, static_cast<off_t>(new_size - size)) == 0) {
    return TGrowth::kReserved;
  }
  if (errno != EOPNOTSUPP && errno != ENOSYS) return SystemFailure(TFailureKind::kWrite);
  if (calls.Ftruncate(fd, static_cast<off_t>(new_size)) == 0) return TGrowth::kReserved;
  if (!CannotSetSize(errno)) return SystemFailure(TFailureKind::kWrite);
  // In order, so that a kill leaves the old content followed by zeros. A
  // write that begins at the end is refused there, one that begins before
  // it is not: each piece carries the byte before the end again.
  std::string piece(static_cast<std::size_t>(std::min(kZeroPiece, new_size - size)) + 1, '\0');
  for (std::uint64_t end = size; end < new_size;) {
    const std::uint64_t zeros = std::min<std::uint64_t>(piece.size() - 1, new_size - end);
    std::uint64_t at = end;
    std::size_t carried = 0;
    if (end > 0) {
      if (TStatus read = ReadExactlyAt(calls, fd, piece.data(), 1, end - 1); !read) {
        return AsKind(read.Failure(), TFailureKind::kWrite);
      }
      at = end - 1;
      carried = 1;
    }
    if (TStatus written =
            WriteFullyAt(calls, fd, std::string_view(piece.data(), carried + zeros), at);
        !written) {
      return written.Failure();
    }
    piece[0] = '\0';
    end += zeros;
  }
  return TGrowth::kWritten;
}

TResult<TFileHandle> OpenAgain(TSystemCalls& calls, int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  TFileHandle again(calls, calls.Open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY, 0));
  struct stat was {};
  struct stat now {};
  if (!again.IsOpen() || calls.Fstat(fd, &was) != 0 || calls.Fstat(again.Fd(), &now) != 0) {
    return SystemFailure(TFailureKind::kWrite);
  }
  // Only the very file, whatever /proc holds.
  if (was.st_dev != now.st_dev || was.st_ino != now.st_ino) {
    return FailureOf(TFailureKind::kWrite, std::errc::operation_canceled);
  }
  return again;
}

TStatus HasRoomToOverwrite(TSystemCalls& calls, int fd, std::uint64_t new_size) {
  struct statfs system {};
  if (calls.Fstatfs(fd, &system) != 0) return SystemFailure(TFailureKind::kWrite);
  if (!IsCopyOnWrite(static_cast<long>(system.f_type))) return {};
  const auto block = static_cast<std::uint64_t>(system.f_bsize > 0 ? system.f_bsize : 4096);
  const std::uint64_t free_room = static_cast<std::uint64_t>(system.f_bavail) * block;
  // Whole blocks, a part more for what the file system writes about them,
  // and what it keeps back for itself, which btrfs counts as free and on a
  // small (mixed) one does not give.
  const std::uint64_t content = (new_size + block - 1) / block * block;
  const std::uint64_t needed = content + content / 64 + kKeptBack;
  if (free_room < needed) return FailureOf(TFailureKind::kWrite, std::errc::no_space_on_device);
  return {};
}

}  // namespace fw
