// Short inputs never reach the long-text paths: a text is read in pieces
// and its line breaks found in blocks of 64 bytes while 128 remain. So an input that starts
// with 0xFF stands for the rest of it repeated over a few thousand bytes,
// which puts the fuzzer's bytes at every offset of a block and of a piece.
#pragma once

#include <string>
#include <string_view>

namespace fuzz {

inline constexpr char kRepeatMarker = '\xff';
inline constexpr std::size_t kLongSize = 4080 + 48;

// The long text an input stands for; empty when it stands for none.
[[nodiscard]] inline std::string LongText(std::string_view input) {
  if (input.size() < 2 || input[0] != kRepeatMarker) return {};
  const std::string_view unit = input.substr(1);
  std::string text;
  text.reserve(kLongSize + unit.size());
  while (text.size() < kLongSize) text += unit;
  return text;
}

}  // namespace fuzz
