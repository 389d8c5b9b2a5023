// Room for a large text without paying a page fault per 4 KiB.
#pragma once

#include <cstddef>
#include <string>

namespace fw {

// Makes text's capacity at least size without touching the new memory, and
// asks the kernel to back it with huge pages when it is large. A fresh
// buffer of hundreds of MiB otherwise costs one fault per 4 KiB page as it is
// first written, which takes several times as long as the writing itself.
// The advice is only advice: where the system ignores it nothing changes.
void ReserveLarge(std::string& text, std::size_t size);

}  // namespace fw
