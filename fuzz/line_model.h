// A model of the line rules and of string replacement, kept naive on
// purpose: one byte at a time, no search functions, nothing clever that
// could share a fault with the scanning code it is held against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

using TLines = std::vector<std::string>;

// CR LF, a lone CR and a lone LF each end one line; a break at the very end
// starts no further line; an empty text has no lines.
[[nodiscard]] TLines ModelSplit(std::string_view text);

// Every line followed by CR LF, the last one included.
[[nodiscard]] std::string ModelJoin(const TLines& lines);

// Left to right, occurrences never overlap, replaced bytes are not searched
// again; an empty pattern matches nothing.
[[nodiscard]] std::string ModelReplace(std::string_view text, std::string_view pattern,
                                       std::string_view replacement);

// What the map rewrite must leave in a file that held content: every line
// ending in CR LF, every ESC a comma.
[[nodiscard]] std::string ModelRewrite(std::string_view content);

}  // namespace fuzz
