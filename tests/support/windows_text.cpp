/*
 * Converts text between UTF-8, wide and ANSI forms, and prepares paths and arguments for a Windows
 * command line. Each conversion asks the system for the size first, then fills a string of that
 * size. Empty text returns early, since the system calls reject a length of zero.
 */
#include "windows_text.h"

#include <windows.h>

namespace mapfix_test {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
  return utf8;
}

std::wstring NativePath(const std::string& path) {
  // So /tmp/a becomes Z:/tmp/a, and a relative or drive path is just widened.
  return path.starts_with("/") ? L"Z:" + Wide(path) : Wide(path);
}

std::wstring QuotedArgument(const std::wstring& argument) {
  // Quotes around it, a quote escaped, and backslashes doubled only where a
  // quote follows them.
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three: two for itself and one to escape the quote.
    // Before another character the count stays as it was.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // Trailing backslashes stand before the closing quote, so one becomes two and cannot escape it.
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

std::string Ansi(const std::wstring& wide) {
  if (wide.empty()) return {};
  // The flag stops the system from putting a similar-looking character in place of one the code
  // page lacks.
  const int size =
      ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace mapfix_test
