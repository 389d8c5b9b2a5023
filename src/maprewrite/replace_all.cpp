/*
 * Builds the replaced text in a second string, in one pass from left to right that never searches
 * what it inserted.
 */
#include "maprewrite/replace_all.h"

namespace fw {

std::string ReplaceAll(std::string text, std::string_view pattern,
                       std::string_view replacement) {
  // An empty pattern matches everywhere and would never move from forward.
  if (pattern.empty()) return text;
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = text.find(pattern); at != std::string::npos;
       at = text.find(pattern, from)) {
    result.append(text, from, at - from);
    result.append(replacement);
    from = at + pattern.size();
  }
  result.append(text, from);
  return result;
}

}  // namespace fw
