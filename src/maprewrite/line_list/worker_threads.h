// What the threads of the line list need from the system.
#pragma once

#include <cstddef>

namespace fw {

// The processors this process may run on (an affinity mask, a container's
// cpuset), not all the machine has; at least 1.
[[nodiscard]] std::size_t AllowedProcessorCount();

// Calls start(), which starts helper threads, so that the helpers begin with
// every signal blocked where the system has signals: an interrupt must reach
// the thread that runs the file code, which decides when it may take effect.
// A plain pointer, not a std::function, so that nothing here can allocate.
void StartHelpersThrough(void (*start)(void* context), void* context) noexcept;

template <class Start>
void StartHelpers(Start& start) noexcept {
  StartHelpersThrough([](void* context) { (*static_cast<Start*>(context))(); }, &start);
}

}  // namespace fw
