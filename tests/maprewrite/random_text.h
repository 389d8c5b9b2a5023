// A deliberately simple model of the line splitting, one byte at a time,
// for tests to hold the line list's fast paths against.
#pragma once

#include <string>
#include <vector>

namespace fw {

// Exactly as the splitting is described: a line runs to the next CR or LF;
// a CR, then an LF, are stepped over.
inline std::vector<std::string> ModelSplit(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::string line;
    while (at < text.size() && text[at] != '\r' && text[at] != '\n') line += text[at++];
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
    lines.push_back(line);
  }
  return lines;
}

inline std::string ModelJoin(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace fw
