/*
 * Converts ANSI code page bytes to wide text in two calls, the first measuring and the second
 * filling.
 */
#include <windows.h>

#include "shell/file_name.h"

namespace fw {

TNativeText NativeTextOf(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int wide_size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  // A failed measurement leaves the text empty.
  std::wstring wide(static_cast<std::size_t>(wide_size > 0 ? wide_size : 0), L'\0');
  if (wide_size > 0) ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), wide_size);
  return wide;
}

}  // namespace fw
