#include "maprewrite/line_buffer.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fw {

namespace {
// Below this the buffer may share pages with the allocator's own heap, and
// the faults saved would not pay for the system call.
constexpr std::size_t kLarge = std::size_t{1} << 20;
}  // namespace

void ReserveLarge(std::string& text, std::size_t capacity, std::size_t touched) {
  text.reserve(capacity);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  touched = std::min(touched, text.capacity());
  if (touched < kLarge) return;
  // Whole pages inside the buffer only: the bytes around them may belong
  // to the allocator.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  char* const data = text.data();
  const std::uintptr_t head = reinterpret_cast<std::uintptr_t>(data) % page;
  char* const first = data + (head == 0 ? 0 : page - head);
  char* const last = data + touched - reinterpret_cast<std::uintptr_t>(data + touched) % page;
  if (last > first) {
    // Populating writes nothing the program can see; if it fails (an older
    // kernel, memory short) the first writes fault the pages in as usual.
    (void)::madvise(first, static_cast<std::size_t>(last - first), MADV_POPULATE_WRITE);
  }
#else
  (void)touched;
#endif
}

}  // namespace fw
