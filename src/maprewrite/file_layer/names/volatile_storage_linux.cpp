#include "maprewrite/file_layer/names/volatile_storage.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstdint>

#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {

TResult<bool> IsEmptiedByRestart(TSystemCalls& calls, int fd) {
  struct statfs system {};
  if (calls.Fstatfs(fd, &system) != 0) return SystemFailure(TFailureKind::kOpen);
  // The magic numbers are 32 bits wide, f_type is as wide as a long.
  return IsEmptiedByRestart(static_cast<std::uint32_t>(system.f_type));
}

bool IsEmptiedByRestart(std::uint32_t type) { return type == TMPFS_MAGIC || type == RAMFS_MAGIC; }

}  // namespace fw
