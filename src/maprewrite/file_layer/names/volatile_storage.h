// Whether a file system keeps what it holds across a restart: one that
// lives in memory alone (tmpfs, ramfs) comes back empty.
#pragma once

#include <cstdint>

#include "maprewrite/file_layer/sys/file_result.h"

namespace fw {

class TSystemCalls;

// Whether what lies on the file system of the open file is gone after a
// restart; a kOpen failure where the system cannot say.
[[nodiscard]] TResult<bool> IsEmptiedByRestart(TSystemCalls& calls, int fd);

// The same, for a file system of the type fstatfs gives (f_type).
[[nodiscard]] bool IsEmptiedByRestart(std::uint32_t type);

}  // namespace fw
