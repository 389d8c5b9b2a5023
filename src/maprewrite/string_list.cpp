#include "maprewrite/string_list.h"

#include <cstring>
#include <utility>

#include "maprewrite/line_buffer.h"
#include "maprewrite/line_scan.h"

namespace fw {

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Splits the text as SetText does and writes each line followed by CR LF
// into one buffer of the joined size, which the caller has worked out.
std::string JoinLines(std::string_view text, std::size_t joined_size) {
  std::string joined;
  ReserveLarge(joined, joined_size, joined_size);
  joined.resize(joined_size);
  char* out = joined.data();
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at != end) {
    if (!IsLineBreak(*at)) {
      const char* const line_end = FindLineBreak(at + 1, end);
      std::memcpy(out, at, static_cast<std::size_t>(line_end - at));
      out += line_end - at;
      at = line_end;
    }
    // One break ends the line; each further break in a row ends an empty
    // line. The worst inputs are nothing but such runs, so they get a loop
    // of their own.
    do {
      *out++ = '\r';
      *out++ = '\n';
      if (at == end) break;
      if (*at++ == '\r' && at != end && *at == '\n') ++at;
    } while (at != end && IsLineBreak(*at));
  }
  return joined;
}

constexpr std::size_t kBlock = 16;
constexpr char kLineFeedBlock[kBlock + 1] = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n";
constexpr char kCrLfBlock[2 * kBlock + 1] =
    "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";

// The kBlock bytes before at are all LF and none of them ends a CR LF: the
// byte before the block is no CR.
bool IsRunOfLoneLineFeeds(const char* data, const char* at) {
  if (static_cast<std::size_t>(at - data) < kBlock || at[-1] != '\n' || at[-2] != '\n') {
    return false;
  }
  const char* const block = at - kBlock;
  return std::memcmp(block, kLineFeedBlock, kBlock) == 0 && (block == data || block[-1] != '\r');
}

// The same as JoinLines, in the text's own buffer, which already holds
// joined_size bytes of which the first `size` are the text. It works from
// the end: the joined form of any prefix is at least as long as the prefix,
// so every byte lands at or after the place it is read from, and no byte is
// overwritten before it has been read.
void JoinLinesInPlace(char* data, std::size_t size, std::size_t joined_size) {
  char* out = data + joined_size;
  const char* at = data + size;
  if (size > 0 && !IsLineBreak(data[size - 1])) {
    *--out = '\n';
    *--out = '\r';
  }
  while (at != data) {
    if (IsRunOfLoneLineFeeds(data, at)) {
      // Text made of empty lines is the worst case; a block of them at a
      // time keeps it near the speed of ordinary text.
      at -= kBlock;
      out -= 2 * kBlock;
      std::memcpy(out, kCrLfBlock, 2 * kBlock);
      continue;
    }
    if (IsLineBreak(at[-1])) {
      // Seen from its end a break is an LF after a CR, or one lone byte.
      at -= (at[-1] == '\n' && at - 1 != data && at[-2] == '\r') ? 2 : 1;
      *--out = '\n';
      *--out = '\r';
      continue;
    }
    const char* const previous_break = FindLastLineBreak(data, at);
    const char* const line_start = previous_break == nullptr ? data : previous_break + 1;
    const auto length = static_cast<std::size_t>(at - line_start);
    out -= length;
    std::memmove(out, line_start, length);
    at = line_start;
  }
}

}  // namespace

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
  const TLineBreakCensus census = CountLineBreaks(text);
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
  const std::size_t joined_size = text.size() - census.cr - census.lf + 2 * lines;
  if (text.capacity() >= joined_size) {
    // Room enough (a loader may reserve it): no second buffer at all.
    const std::size_t size = text.size();
    text.resize(joined_size);
    JoinLinesInPlace(text.data(), size, joined_size);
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
  std::string().swap(joined_);
  count_ = 0;
  cursor_line_ = 0;
  cursor_offset_ = 0;
}

}  // namespace fw
