// Finding a pattern left to right in linear time (Knuth-Morris-Pratt, with
// memchr to skip to the next candidate first byte).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

namespace fw {

class TPatternSearch {
 public:
  static constexpr std::size_t kNone = std::string_view::npos;

  // The pattern is viewed, not copied: it must outlive the search.
  explicit TPatternSearch(std::string_view pattern)
      : pattern_(pattern), fallback_(pattern.size(), 0) {
    std::size_t matched = 0;
    for (std::size_t at = 1; at < pattern_.size(); ++at) {
      while (matched > 0 && pattern_[at] != pattern_[matched]) matched = fallback_[matched - 1];
      if (pattern_[at] == pattern_[matched]) ++matched;
      fallback_[at] = matched;
    }
  }

  // The start of the first whole occurrence at or after from, or kNone.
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

}  // namespace fw
