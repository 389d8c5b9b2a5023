/*
 * Builds the expected results that the fuzz targets hold the line list and the rewrite against.
 * ModelRewrite takes its lines from ModelSplit, then swaps the bytes and adds the breaks itself.
 * Nothing is kept between calls.
 */
#include "line_model.h"

namespace fuzz {

TLines ModelSplit(std::string_view text) {
  TLines lines;
  std::string line;
  bool line_open = false;  // bytes seen since the last break
  bool after_cr = false;   // an LF right here completes a CR LF
  for (const char c : text) {
    if (after_cr && c == '\n') {
      after_cr = false;
      continue;
    }
    after_cr = false;
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      line_open = false;
      // Set by a CR only, so "a\r\nb" gives "a" and "b", while "a\n\rb" gives "a", "" and "b".
      after_cr = c == '\r';
    } else {
      line += c;
      line_open = true;
    }
  }
  if (line_open) lines.push_back(line);
  return lines;
}

std::string ModelJoin(const TLines& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string ModelReplace(std::string_view text, std::string_view pattern,
                         std::string_view replacement) {
  std::string result;
  std::size_t i = 0;
  while (i < text.size()) {
    // The length test keeps text[i + k] inside the text. An empty pattern must not match, since i
    // would then never advance.
    bool match = !pattern.empty() && i + pattern.size() <= text.size();
    for (std::size_t k = 0; match && k < pattern.size(); ++k) match = text[i + k] == pattern[k];
    if (match) {
      result += replacement;
      i += pattern.size();
    } else {
      result += text[i];
      ++i;
    }
  }
  return result;
}

std::string ModelRewrite(std::string_view content) {
  std::string file;
  for (std::string line : ModelSplit(content)) {
    for (char& c : line) {
      if (c == '\x1b') c = ',';
    }
    file += line;
    file += "\r\n";
  }
  return file;
}

}  // namespace fuzz
