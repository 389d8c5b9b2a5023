// What a fuzz target does when the code and its model disagree: print both
// sides readably and abort, so that libFuzzer keeps the input as a crash
// file and the run fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// Control bytes, quotes and bytes above 126 come out as \xNN: CR, LF, ESC
// and NUL are the very bytes these targets are about.
inline std::string Escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte < 127 && c != '"' && c != '\\') {
      text += c;
    } else {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
  }
  return text + "\"";
}

[[noreturn]] inline void Fail(std::string_view what) {
  std::fprintf(stderr, "MISMATCH: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// For a fixed text only: a message put together for each call would cost
// more than most checks; build those only after the test has failed.
inline void Expect(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// Three names rather than overloads: a string literal would silently pick
// the bool one.
inline void ExpectText(std::string_view what, std::string_view actual, std::string_view expected) {
  if (actual == expected) return;
  Fail(std::string(what) + "\n  actual:   " + Escaped(actual) +
       "\n  expected: " + Escaped(expected));
}

inline void ExpectNumber(std::string_view what, std::size_t actual, std::size_t expected) {
  if (actual == expected) return;
  Fail(std::string(what) + ": actual " + std::to_string(actual) + ", expected " +
       std::to_string(expected));
}

inline void ExpectFlag(std::string_view what, bool actual, bool expected) {
  if (actual == expected) return;
  Fail(std::string(what) + ": actual " + (actual ? "true" : "false") + ", expected " +
       (expected ? "true" : "false"));
}

}  // namespace fuzz
