/*
 * Builds the text for a raised error from its address, class name and, in the Exception family,
 * its message, then writes it to standard output.
 */
#include "shell/error_display.h"

#include "shell/console.h"

namespace fw {

std::string HexAddress(std::uint32_t address) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  // Fills from the right, lowest four bits first, so 0x1A2B gives "00001A2B".
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[address & 0xFU];
    address >>= 4;
  }
  return text;
}

std::string FormatErrorText(const TObject& error, std::uint32_t address) {
  std::string text = "Exception at ";
  text += HexAddress(address);
  text += ": ";
  text += error.ClassName();
  if (const auto* exception = dynamic_cast<const Exception*>(&error)) {
    text += ":\n";
    text += exception->Message();
  }
  if (text.back() != '.') text += '.';
  // The cut comes last, so an overlong text can lose its full stop.
  if (text.size() > kMaxErrorTextLength) text.resize(kMaxErrorTextLength);
  return text;
}

void DisplayError(const TObject& error, std::uint32_t address) {
  WriteConsoleLine(kStandardOutput, FormatErrorText(error, address));
}

}  // namespace fw
