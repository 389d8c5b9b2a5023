// Console lines on Windows go to the standard handle itself, never through
// the C runtime's text mode, which would turn the CR LF into CR CR LF: as
// wide text to a console (WriteConsoleW), as bytes to a file or a pipe.
#include <windows.h>

#include <string>

#include "shell/console.h"
#include "shell/error_classes.h"
#include "shell/native_names.h"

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

}  // namespace

void WriteConsoleLine(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");

  const HANDLE handle = StandardHandle(fd);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    Raise<EInOutError>(kDiskFullErrorCode, std::string(kDiskFullMessage));
  }
  // A console is given wide text, which it shows whatever its code page,
  // with the names as they were typed; a file or a pipe gets the bytes.
  if (IsConsole(handle)) {
    const std::wstring wide = WideText(line);
    const UINT code_page = ::GetConsoleOutputCP();
    DWORD written = 0;
    if (::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) ==
            0 ||
        (written != wide.size() && !CountsCharacters(code_page))) {
      Raise<EInOutError>(kDiskFullErrorCode, std::string(kDiskFullMessage));
    }
    return;
  }
  DWORD written = 0;
  if (::WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) == 0 ||
      written != line.size()) {
    Raise<EInOutError>(kDiskFullErrorCode, std::string(kDiskFullMessage));
  }
}

}  // namespace fw
