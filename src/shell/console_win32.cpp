// Console lines on Windows go through WriteFile on the standard handle, never
// through the C runtime's text mode, which would turn the CR LF into CR CR LF.
#include <windows.h>

#include <string>

#include "shell/console.h"
#include "shell/error_classes.h"

namespace fw {
namespace {

HANDLE StandardHandle(int fd) {
  return ::GetStdHandle(fd == kStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// A console in one of these code pages counts characters, not bytes, in the
// count it reports, so a short count there is no failure.
bool CountsCharacters(UINT code_page) {
  switch (code_page) {
    case 1200:
    case 1201:
    case 12000:
    case 12001:
    case 65000:
    case 65001:
      return true;
    default:
      return false;
  }
}

// A console shows bytes in its own output code page, which is not the ANSI
// code page the text is in (OEM 437 or 850 against 1252, say): there the
// text is given in the console's code page, so that a name shows as it was
// typed. A file or a pipe gets the bytes unchanged.
std::string ForConsole(std::string line, UINT console_code_page) {
  const UINT ansi = ::GetACP();
  if (console_code_page == ansi || console_code_page == 0 || line.empty()) return line;
  const int size = static_cast<int>(line.size());
  const int wide_size = ::MultiByteToWideChar(ansi, 0, line.data(), size, nullptr, 0);
  if (wide_size <= 0) return line;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(ansi, 0, line.data(), size, wide.data(), wide_size);
  const int out_size =
      ::WideCharToMultiByte(console_code_page, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  if (out_size <= 0) return line;
  std::string converted(static_cast<std::size_t>(out_size), '\0');
  ::WideCharToMultiByte(console_code_page, 0, wide.data(), wide_size, converted.data(), out_size,
                        nullptr, nullptr);
  return converted;
}

}  // namespace

void WriteConsoleLine(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");

  const HANDLE handle = StandardHandle(fd);
  const bool console = handle != nullptr && handle != INVALID_HANDLE_VALUE && IsConsole(handle);
  const UINT code_page = console ? ::GetConsoleOutputCP() : 0;
  if (console) line = ForConsole(std::move(line), code_page);

  DWORD written = 0;
  const bool accepted = handle != nullptr && handle != INVALID_HANDLE_VALUE &&
                        ::WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written,
                                    nullptr) != 0;
  if (!accepted || (written != line.size() && !(console && CountsCharacters(code_page)))) {
    Raise<EInOutError>(kDiskFullErrorCode, std::string(kDiskFullMessage));
  }
}

}  // namespace fw
