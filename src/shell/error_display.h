// The one-line error display on standard output.
#pragma once

#include <cstdint>
#include <string>

#include "shell/error_classes.h"

namespace fw {

inline constexpr std::size_t kMaxErrorTextLength = 255;

// "Exception at HHHHHHHH: Class" and, for the Exception family, ":" LF and
// the message; a full stop unless the text ends with one; at most 255 bytes.
[[nodiscard]] std::string FormatErrorText(const TObject& error, std::uint32_t address);

// Writes the error text to standard output as one console line.
void DisplayError(const TObject& error, std::uint32_t address);

// Eight upper-case hexadecimal digits, leading zeros, no prefix.
[[nodiscard]] std::string HexAddress(std::uint32_t address);

}  // namespace fw
