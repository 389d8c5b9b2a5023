#include "maprewrite/line_list/line_buffer.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "maprewrite/line_list/parallel_for.h"
#include "maprewrite/line_list/sliced_text.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fw {

namespace {
// Below this the buffer may share pages with the allocator's own heap, and
// the faults saved would not pay for the system call.
constexpr std::size_t kLarge = std::size_t{1} << 20;
constexpr std::size_t kPagesPerSlice = 512;

#if defined(__linux__)
// Applies advice to the whole pages of [data, data + size), a slice per
// thread. Only whole pages inside the buffer: the bytes around them may
// belong to the allocator.
void AdviseLarge(char* data, std::size_t size, int advice) noexcept {
  if (size < kLarge) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t head = reinterpret_cast<std::uintptr_t>(data) % page;
  char* const first = data + (head == 0 ? 0 : page - head);
  char* const last = data + size - reinterpret_cast<std::uintptr_t>(data + size) % page;
  if (last <= first) return;
  const std::size_t pages = static_cast<std::size_t>(last - first) / page;
  // Each page costs the kernel microseconds, so even a few MiB are worth
  // sharing out.
  const std::size_t slices = std::clamp<std::size_t>(pages / kPagesPerSlice, 1, WorkerCount());
  // The advice changes nothing the program can see; if it fails (an older
  // kernel, memory short) the pages are faulted in, or freed, as usual.
  const auto advise = [&](std::size_t i) {
    const TPiece piece = EvenPiece(pages, slices, i);
    if (piece.size > 0) (void)::madvise(first + piece.begin * page, piece.size * page, advice);
  };
  if (slices > 1) {
    // Built only when needed: a std::function may allocate.
    try {
      const std::function<void(std::size_t)> task = advise;
      ParallelFor(slices, task);
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  for (std::size_t i = 0; i < slices; ++i) advise(i);
}
#endif

}  // namespace

void ReserveLarge(std::string& text, std::size_t capacity, std::size_t touched) {
  text.reserve(capacity);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  AdviseLarge(text.data(), std::min(touched, text.capacity()), MADV_POPULATE_WRITE);
#else
  (void)touched;
#endif
}

void PopulateLarge(char* first, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  AdviseLarge(first, size, MADV_POPULATE_WRITE);
#else
  (void)first;
  (void)size;
#endif
}

void PopulateHere(char* first, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t head = reinterpret_cast<std::uintptr_t>(first) % page;
  char* const begin = first + (head == 0 ? 0 : page - head);
  char* const end = first + size - reinterpret_cast<std::uintptr_t>(first + size) % page;
  // Only whole pages of the range; if the advice fails they fault in as usual.
  if (end > begin) (void)::madvise(begin, static_cast<std::size_t>(end - begin), MADV_POPULATE_WRITE);
#else
  (void)first;
  (void)size;
#endif
}

void ReleaseLarge(std::string& text) noexcept {
#if defined(__linux__)
  // Whatever the text holds is dropped here anyway.
  AdviseLarge(text.data(), text.capacity(), MADV_DONTNEED);
#endif
  std::string().swap(text);
}

}  // namespace fw
