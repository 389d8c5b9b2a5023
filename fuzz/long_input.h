// Short inputs never reach the long-text paths of the line scanning: it
// works in 16-byte blocks and folds its counts every 4080 bytes. So an input
// that starts with 0xFF stands for the rest of it repeated past the first
// fold, which puts the fuzzer's bytes at every offset of a block and across
// the fold.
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
