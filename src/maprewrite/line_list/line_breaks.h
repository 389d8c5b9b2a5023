// The line break pass: every line of a text followed by CR LF, the last one
// included, a piece at a time, at memory speed (64 bytes a step, in SSE2 or,
// where the processor has it, AVX2 vectors). CR LF, a lone CR and a lone LF
// each end one line.
#pragma once

#include <cstddef>
#include <string_view>

namespace fw {

// CR and LF are the only bytes that end a line.
[[nodiscard]] inline bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// A byte that the same pass turns into another (neither a line break); a
// swap of a byte with itself does nothing.
struct TByteSwap {
  char from = '\0';
  char to = '\0';
};

// What the pass carries from one piece to the next.
struct TLineState {
  // The last byte was a CR whose LF has not been written yet: a following
  // LF completes it, anything else gets one first.
  bool cr_open = false;
  bool any = false;            // a byte has been seen
  bool ends_in_break = false;  // the last byte seen was CR or LF
};

// The room JoinLines and FinishLines need for a piece: at most two bytes for
// each, two more at the end, and 64 that a block copy may run past.
[[nodiscard]] inline std::size_t MaxJoinedSize(std::size_t in) { return 2 * in + 2 + 64; }

// Writes the piece, joined, at out; returns the end of what it wrote.
char* JoinLines(std::string_view in, char* out, TLineState& state, TByteSwap swap);
// Writes what the end of the text still needs: the LF of a last CR, or a
// CR LF after a last line without a break.
char* FinishLines(char* out, TLineState& state);

}  // namespace fw
