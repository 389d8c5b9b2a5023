// String replacement: case-sensitive, every occurrence, left to right.
#pragma once

#include <string_view>

#include "maprewrite/line_list/text.h"

namespace fw {

// Occurrences never overlap and replaced bytes are never searched again. An
// empty pattern matches nothing. The replacement is made as the text is
// read, a piece at a time, so that a text larger than memory can be given.
[[nodiscard]] TText ReplaceAll(TText text, std::string_view pattern, std::string_view replacement);

}  // namespace fw
