// On Windows the heap takes a block this large straight from VirtualAlloc,
// committed as a whole; the system has no call that maps writable pages in
// ahead or hands them back from several threads at once, so the buffer is
// a plain one.
#include "maprewrite/line_list/line_buffer.h"

namespace fw {

void ReserveLarge(std::string& text, std::size_t capacity, std::size_t /*touched*/) {
  text.reserve(capacity);
}

void PopulateLarge(char* /*first*/, std::size_t /*size*/) noexcept {}

void PopulateHere(char* /*first*/, std::size_t /*size*/) noexcept {}

void ReleaseLarge(std::string& text) noexcept { std::string().swap(text); }

}  // namespace fw
