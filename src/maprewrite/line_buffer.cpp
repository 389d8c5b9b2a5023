#include "maprewrite/line_buffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace fw {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Below this a buffer may come from the shared heap, and the faults saved
// would not pay for the system call.
constexpr std::size_t kLarge = std::size_t{32} << 20;
}  // namespace

void ReserveLarge(std::string& text, std::size_t size) {
  text.reserve(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (text.capacity() < kLarge) return;
  // Only whole huge pages inside the buffer are advised; the block around
  // them belongs to the allocator.
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + text.capacity()) & ~(kHugePage - 1);
  if (last > first) {
    // Failure only means ordinary pages.
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
}

}  // namespace fw
