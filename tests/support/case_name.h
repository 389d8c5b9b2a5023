// Names for the cases of a parameterised test, made from the bytes a case is
// about, so that a ctest line says which case it ran. GoogleTest takes only
// letters, digits and '_' there, and refuses a table whose names repeat.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace mapfix_test {

// "A\x1b" "B\r\n" gives "A_Esc_B_Cr_Lf". Letters and digits stay as they are,
// the bytes a map or a command line holds are named, a space only separates,
// and a run of one byte is counted, so that a 300-byte argument stays short.
inline std::string CaseName(std::string_view bytes) {
  const auto is_word = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && std::isalnum(byte);
  };
  const auto run_at = [&bytes](std::size_t at) {
    std::size_t run = 1;
    while (at + run < bytes.size() && bytes[at + run] == bytes[at]) ++run;
    return run;
  };
  std::string name;
  const auto piece = [&name](std::string_view text) {
    if (!name.empty() && name.back() != '_') name += '_';
    name += text;
  };
  constexpr std::size_t kCounted = 8;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (is_word(bytes[at])) {
      if (const std::size_t run = run_at(at); run >= kCounted) {
        piece(std::string(1, bytes[at]) + "Times" + std::to_string(run));
        at += run;
        continue;
      }
      std::size_t end = at;
      while (end < bytes.size() && is_word(bytes[end]) && run_at(end) < kCounted) {
        end += run_at(end);
      }
      piece(bytes.substr(at, end - at));
      at = end;
      continue;
    }
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    switch (byte) {
      case ' ':
        piece("");
        break;
      case 0x1b:
        piece("Esc");
        break;
      case '\r':
        piece("Cr");
        break;
      case '\n':
        piece("Lf");
        break;
      case '\0':
        piece("Nul");
        break;
      case '-':
        piece("Dash");
        break;
      case '=':
        piece("Eq");
        break;
      case '.':
        piece("Dot");
        break;
      case '/':
        piece("Slash");
        break;
      case '\\':
        piece("Backslash");
        break;
      case ':':
        piece("Colon");
        break;
      case '%':
        piece("Percent");
        break;
      case '?':
        piece("Question");
        break;
      case '@':
        piece("At");
        break;
      case '#':
        piece("Hash");
        break;
      case ',':
        piece("Comma");
        break;
      default: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        piece(std::string{'x', kHex[byte >> 4], kHex[byte & 15]});
      }
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "Empty" : name;
}

}  // namespace mapfix_test
