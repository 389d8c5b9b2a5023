// Room for a large text, mapped in at a fraction of the cost of first
// touching it page by page.
#pragma once

#include <cstddef>
#include <string>

namespace fw {

// Makes text's capacity at least capacity, and has the kernel map in the
// memory for its first `touched` bytes (capped at the capacity) in one call
// when it is large, instead of taking one page fault per 4 KiB as the bytes
// are first written; on this kind of machine each fault costs microseconds.
// Capacity beyond `touched` stays unmapped until used, so reserving room
// for growth costs no memory. Where the system cannot populate ahead,
// nothing changes but the speed.
void ReserveLarge(std::string& text, std::size_t capacity, std::size_t touched);

}  // namespace fw
