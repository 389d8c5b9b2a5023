// Growing a file before it is overwritten in place, and the room that the
// overwrite needs: shared by the rewrite in place and by the run that
// finishes one a kill cut short, so that both leave the same states.
#pragma once

#include <cstdint>

#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/file_result.h"

namespace fw {

class TSystemCalls;

enum class TGrowth {
  kReserved,  // by the file system, or not needed
  kWritten,   // by writing zeros
};

// Extends the file at fd, size bytes long, to new_size bytes of zeros, its
// room reserved where the file system can reserve it; where it can neither
// reserve room nor set a larger size (vfat through FUSE), by writing the
// zeros. A kWrite failure; the file may then be longer than size, and
// cutting it back is the caller's.
[[nodiscard]] TResult<TGrowth> GrowWithZeros(TSystemCalls& calls, int fd, std::uint64_t size,
                                             std::uint64_t new_size);

// The file at fd opened once more for reading and writing, through the
// descriptor itself and never a name, for the overwrite of a file grown by
// writing: fusefat loses what is written through the descriptor that grew
// a file, in its first cluster. A kWrite failure.
[[nodiscard]] TResult<TFileHandle> OpenAgain(TSystemCalls& calls, int fd);

// Whether the file system of the file at fd has room to overwrite the file
// with new_size bytes: on one that writes every overwrite to fresh room
// (copy on write), the old blocks are freed only once the new ones are on
// disk, so the whole new content needs free room of its own. Anywhere else
// the extension reserves what is needed. A kWrite failure (no room, or no
// answer) otherwise.
[[nodiscard]] TStatus HasRoomToOverwrite(TSystemCalls& calls, int fd, std::uint64_t new_size);

}  // namespace fw
