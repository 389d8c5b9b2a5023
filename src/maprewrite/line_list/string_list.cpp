#include "maprewrite/line_list/string_list.h"

#include <utility>

#include "maprewrite/line_list/line_buffer.h"
#include "maprewrite/line_list/line_join.h"
#include "maprewrite/line_list/sliced_text.h"

namespace fw {

TStringList::~TStringList() { ReleaseLarge(joined_); }

std::string TStringList::GetText() const& {
  std::string text;
  ReserveLarge(text, joined_.size(), joined_.size());
  text.append(joined_);
  return text;
}

std::string TStringList::GetText() && {
  std::string text = std::move(joined_);
  Clear();
  return text;
}

void TStringList::SetText(std::string text) {
  Clear();
  const TSlicedCensus sliced = TakeCensus(text, SliceCount(text.size()));
  Adopt(std::move(text), sliced);
}

void TStringList::Adopt(std::string text, const TSlicedCensus& sliced) {
  const TLineBreakCensus census = sliced.Total();
  const bool ends_with_break = !text.empty() && IsLineBreak(text.back());
  if (census.cr == census.cr_lf && census.lf == census.cr_lf &&
      (text.empty() || ends_with_break)) {
    // Already every line followed by CR LF, as a joined text always is: the
    // buffer becomes the list as it stands.
    joined_ = std::move(text);
    count_ = census.cr_lf;
    return;
  }
  // Every CR is a break, and so is every LF that does not complete a CR LF;
  // a last line without a break still counts.
  const std::size_t lines = census.cr + census.lf - census.cr_lf + (ends_with_break ? 0 : 1);
  const std::size_t joined_size = JoinedSize(text.size(), census, ends_with_break);
  if (text.capacity() >= joined_size) {
    // Room enough (a loader may reserve it): no second buffer for the text.
    JoinLinesInPlace(text, joined_size, sliced);
    joined_ = std::move(text);
  } else {
    joined_ = JoinLines(text, joined_size);
  }
  count_ = lines;
}

std::string TStringList::Strings(std::size_t index) const {
  if (index >= count_) {
    Raise<EStringListError>("List index (" + std::to_string(index) + ") out of bounds");
  }
  // Every line ends with CR LF and holds no LF, so the LFs alone mark where
  // lines start.
  const std::string_view text(joined_);
  std::size_t line = cursor_line_;
  std::size_t offset = cursor_offset_;
  if (index < line && index < line - index) {
    line = 0;
    offset = 0;
  }
  for (; line < index; ++line) offset = text.find('\n', offset) + 1;
  for (; line > index; --line) {
    // offset - 1 is the LF that ends the line before; the one before that
    // LF, if any, ends the line before that.
    const std::size_t previous_lf = text.rfind('\n', offset - 2);
    offset = previous_lf == std::string_view::npos ? 0 : previous_lf + 1;
  }
  cursor_line_ = index;
  cursor_offset_ = offset;
  const std::size_t line_feed = text.find('\n', offset);
  return std::string(text.substr(offset, line_feed - 1 - offset));
}

void TStringList::Clear() {
  // The buffer is released, not kept for reuse: a list about to be refilled
  // must not hold its old text and the new one at the same time.
  ReleaseLarge(joined_);
  count_ = 0;
  cursor_line_ = 0;
  cursor_offset_ = 0;
}

}  // namespace fw
