// Console lines: the bytes of the text, then CR LF on every host, handed to
// the system as one write so that a line is never split or interleaved.
#pragma once

#include <string_view>

namespace fw {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Raises EInOutError (101, "Disk Full") when the system refuses the write or
// accepts only part of it.
void WriteConsoleLine(int fd, std::string_view text);

}  // namespace fw
