// String replacement: case-sensitive, every occurrence, left to right.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// Occurrences never overlap and replaced bytes are never searched again. An
// empty pattern matches nothing. Takes the text by value so that a caller
// that moves it in gets it back rewritten in place when the pattern and the
// replacement have the same length.
[[nodiscard]] std::string ReplaceAll(std::string text, std::string_view pattern,
                                     std::string_view replacement);

}  // namespace fw
