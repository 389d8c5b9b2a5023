// Byte scans behind the line list and the string replace: whole-buffer
// loops that run at memory speed, with SSE2 where the target has it and a
// plain loop elsewhere.
#pragma once

#include <cstddef>
#include <string_view>

namespace fw {

// What SetText needs to know of a text before it touches it, gathered in
// one pass with no branch per line.
struct TLineBreakCensus {
  std::size_t cr = 0;     // CR bytes
  std::size_t lf = 0;     // LF bytes
  std::size_t cr_lf = 0;  // LF bytes that directly follow a CR
};

[[nodiscard]] TLineBreakCensus CountLineBreaks(std::string_view text);

// CR and LF are the only bytes that end a line.
[[nodiscard]] inline bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// The first CR or LF in [first, last), or last when there is none.
[[nodiscard]] const char* FindLineBreak(const char* first, const char* last);

// The last CR or LF in [first, last), or nullptr when there is none.
[[nodiscard]] const char* FindLastLineBreak(const char* first, const char* last);

// Turns every `from` byte of [first, first + count) into `to`.
void ReplaceByte(char* first, std::size_t count, char from, char to);

}  // namespace fw
