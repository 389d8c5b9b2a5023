// Random texts over the bytes that matter to the line splitting and the
// rewrite, for tests that hold the fast paths against the line model.
#pragma once

#include <random>
#include <string>

namespace fw {

// A, ESC, CR, LF and NUL.
inline const std::string kLineAlphabet = std::string("A\x1b\r\n\0", 5);

// Up to max_length bytes drawn from the alphabet.
inline std::string RandomText(std::mt19937& random, std::size_t max_length,
                              const std::string& alphabet = kLineAlphabet) {
  std::string text(std::uniform_int_distribution<std::size_t>(0, max_length)(random), 'A');
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (char& c : text) c = alphabet[pick(random)];
  return text;
}

}  // namespace fw
