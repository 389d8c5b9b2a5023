#include "maprewrite/line_list/replace_all.h"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "maprewrite/line_list/sliced_text.h"

namespace fw {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Finds a pattern left to right in linear time (Knuth-Morris-Pratt, with
// memchr to skip to the next candidate first byte). It reads the text only
// forward from where it is asked to start, so a caller may rewrite the
// bytes before that point while it searches.
class TPatternSearch {
 public:
  explicit TPatternSearch(std::string_view pattern)
      : pattern_(pattern), fallback_(pattern.size(), 0) {
    std::size_t matched = 0;
    for (std::size_t at = 1; at < pattern_.size(); ++at) {
      while (matched > 0 && pattern_[at] != pattern_[matched]) matched = fallback_[matched - 1];
      if (pattern_[at] == pattern_[matched]) ++matched;
      fallback_[at] = matched;
    }
  }

  // The start of the first occurrence at or after from, or kNone.
  [[nodiscard]] std::size_t Next(std::string_view text, std::size_t from) const {
    const std::size_t size = pattern_.size();
    std::size_t matched = 0;
    for (std::size_t at = from; at < text.size(); ++at) {
      if (matched == 0) {
        const void* hit = std::memchr(text.data() + at, pattern_[0], text.size() - at);
        if (hit == nullptr) return kNone;
        at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      }
      while (matched > 0 && text[at] != pattern_[matched]) matched = fallback_[matched - 1];
      if (text[at] == pattern_[matched]) ++matched;
      if (matched == size) return at + 1 - size;
    }
    return kNone;
  }

 private:
  std::string_view pattern_;
  // fallback_[i]: the longest proper prefix of pattern_[0..i] that also ends it.
  std::vector<std::size_t> fallback_;
};

bool PointsInto(std::string_view view, const std::string& text) {
  const std::less<const char*> before;
  return !view.empty() && !before(view.data(), text.data()) &&
         before(view.data(), text.data() + text.size());
}

}  // namespace

std::string ReplaceAll(std::string text, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) return text;
  if (pattern.size() == 1 && replacement.size() == 1) {
    ReplaceByteInSlices(text.data(), text.size(), pattern[0], replacement[0],
                        SliceCount(text.size()));
    return text;
  }
  // A pattern or replacement that views the text itself would change under
  // the rewrite below, so such a view is copied first.
  std::string pattern_copy;
  std::string replacement_copy;
  if (PointsInto(pattern, text)) pattern = pattern_copy = pattern;
  if (PointsInto(replacement, text)) replacement = replacement_copy = replacement;

  const TPatternSearch search(pattern);
  if (replacement.size() <= pattern.size()) {
    // The result is never longer, so it is written over the text itself:
    // every byte written lies before the point the search has reached.
    char* const data = text.data();
    std::size_t written = 0;
    std::size_t from = 0;
    for (std::size_t at = search.Next(text, 0); at != kNone; at = search.Next(text, from)) {
      if (written != from) std::memmove(data + written, data + from, at - from);
      written += at - from;
      std::memcpy(data + written, replacement.data(), replacement.size());
      written += replacement.size();
      from = at + pattern.size();
    }
    if (written != from) {
      std::memmove(data + written, data + from, text.size() - from);
      text.resize(written + text.size() - from);
    }
    return text;
  }

  std::size_t occurrences = 0;
  for (std::size_t at = search.Next(text, 0); at != kNone;
       at = search.Next(text, at + pattern.size())) {
    ++occurrences;
  }
  if (occurrences == 0) return text;
  const std::size_t growth = replacement.size() - pattern.size();
  if (occurrences > (std::string().max_size() - text.size()) / growth) {
    throw std::length_error("ReplaceAll: result too long");
  }
  std::string result(text.size() + occurrences * growth, '\0');
  char* out = result.data();
  std::size_t from = 0;
  for (std::size_t at = search.Next(text, 0); at != kNone; at = search.Next(text, from)) {
    std::memcpy(out, text.data() + from, at - from);
    out += at - from;
    std::memcpy(out, replacement.data(), replacement.size());
    out += replacement.size();
    from = at + pattern.size();
  }
  text.copy(out, text.size() - from, from);
  return result;
}

}  // namespace fw
