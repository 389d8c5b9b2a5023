// Room for a large text, mapped in and given back at a fraction of the
// cost of doing it page by page.
#pragma once

#include <cstddef>
#include <string>

namespace fw {

// Makes text's capacity at least capacity, and has the kernel map in the
// memory for its first `touched` bytes (capped at the capacity) ahead, from
// several threads when it is large, instead of taking one page fault per
// 4 KiB as the bytes are first written; on this kind of machine each fault
// costs microseconds. Capacity beyond `touched` stays unmapped until used,
// so reserving room for growth costs no memory. Where the system cannot
// populate ahead, nothing changes but the speed.
void ReserveLarge(std::string& text, std::size_t capacity, std::size_t touched);

// Maps in the memory of [first, first + size) ahead, as ReserveLarge does
// for a string's first bytes, for room that is about to be written.
void PopulateLarge(char* first, std::size_t size) noexcept;

// The same from the calling thread alone, for its own share of a buffer
// just before it writes there: the memory is still in the cache when the
// bytes arrive.
void PopulateHere(char* first, std::size_t size) noexcept;

// Empties text and frees its buffer. A large buffer's pages are first
// handed back from several threads at once, which the kernel allows while
// freeing a whole mapping goes one page at a time.
void ReleaseLarge(std::string& text) noexcept;

}  // namespace fw
