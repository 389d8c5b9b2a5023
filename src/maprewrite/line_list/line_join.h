// The joined form of a text: every line, split at CR LF, a lone CR or a
// lone LF, followed by CR LF. It is what a line list holds and writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "maprewrite/line_list/line_scan.h"
#include "maprewrite/line_list/sliced_text.h"

namespace fw {

// The size of the joined form of a text of `size` bytes with this census.
// A last line without a break gains one.
[[nodiscard]] std::size_t JoinedSize(std::size_t size, const TLineBreakCensus& census,
                                     bool ends_with_break);

// The joined form, in a new buffer of joined_size bytes.
[[nodiscard]] std::string JoinLines(std::string_view text, std::size_t joined_size);

// The joined form, in the text's own buffer, whose capacity must already
// hold joined_size bytes; census is the text's, cut into as many slices as
// threads are to share the work. Raises nothing once it has started to
// move bytes: where the memory for the seams cannot be had, one thread does
// it all.
void JoinLinesInPlace(std::string& text, std::size_t joined_size, const TSlicedCensus& census);

}  // namespace fw
