// Work over a large text spread across several cores.
#pragma once

#include <cstddef>
#include <functional>

namespace fw {

// The most threads one call of ParallelFor uses, the caller's included.
// The passes it serves are bound by memory, not by the cores, and more
// threads than this were measured no faster.
[[nodiscard]] std::size_t WorkerCount();

// Calls task(i) once for every i in [0, count) and returns when all calls
// have returned. The calls run on up to WorkerCount() threads at once, the
// caller's included; where no further thread can be started, the caller
// does the rest of the work itself. A task must not throw: a helper thread
// has no one to hand an error to, so a task records its failure for the
// caller to raise afterwards.
//
// The helper threads block every signal, so that an interrupt always
// reaches the thread that runs the file code, which decides when it may
// take effect.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& task) noexcept;

}  // namespace fw
