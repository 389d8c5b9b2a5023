#include <windows.h>

#include <bit>
#include <thread>

#include "maprewrite/line_list/worker_threads.h"

namespace fw {

std::size_t AllowedProcessorCount() {
  // The mask covers the process's processor group, at most 64, far more
  // than the passes use.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) != 0 &&
      process_mask != 0) {
    return static_cast<std::size_t>(std::popcount(static_cast<std::uintptr_t>(process_mask)));
  }
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 1 ? processors : 1;
}

// Windows has no signals to keep from the helpers: a console control event
// runs its handler on a thread of its own.
void StartHelpersThrough(void (*start)(void* context), void* context) noexcept { start(context); }

}  // namespace fw
