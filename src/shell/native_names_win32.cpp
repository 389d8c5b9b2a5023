#include <windows.h>

#include <utility>

#include "shell/native_names.h"

namespace fw {
namespace {

std::vector<std::wstring>& WideArguments() {
  static std::vector<std::wstring> arguments;
  return arguments;
}

}  // namespace

void RememberWideArguments(std::vector<std::wstring> arguments) {
  WideArguments() = std::move(arguments);
}

std::string AnsiText(const std::wstring& text) {
  if (text.empty()) return {};
  const int wide_size = static_cast<int>(text.size());
  // No best fit: a look-alike character would name another file.
  const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), wide_size,
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string(text.size(), '?');
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), wide_size, bytes.data(), size,
                        nullptr, nullptr);
  return bytes;
}

namespace {

std::wstring ReadAnsi(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int wide_size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size > 0 ? wide_size : 0), L'\0');
  if (wide_size > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), wide_size);
  return wide;
}

}  // namespace

std::wstring WideText(const std::string& text) {
  std::wstring wide = ReadAnsi(text);
  for (const std::wstring& argument : WideArguments()) {
    for (std::size_t at = 0; at < argument.size(); ++at) {
      if (at != 0 && argument[at - 1] != L'=') continue;
      const std::wstring name = argument.substr(at);
      const std::string ansi = AnsiText(name);
      const std::wstring shown = ReadAnsi(ansi);
      // A name the code page holds shows as it is; one that two arguments
      // share in the code page cannot be told back, and stays as it shows.
      if (shown == name || shown.empty() || WideName(ansi) != name) continue;
      for (std::size_t found = wide.find(shown); found != std::wstring::npos;
           found = wide.find(shown, found + name.size())) {
        wide.replace(found, shown.size(), name);
      }
    }
  }
  return wide;
}

std::wstring WideName(const std::string& name) {
  // Two arguments that differ only in characters the code page lacks have
  // the same byte string: which of them is meant cannot be told, and a
  // guess could rewrite the wrong file, so neither is named.
  bool found = false;
  std::wstring wide_name;
  for (const std::wstring& argument : WideArguments()) {
    for (std::size_t at = 0; at <= argument.size(); ++at) {
      if ((at == 0 || argument[at - 1] == L'=') && AnsiText(argument.substr(at)) == name) {
        if (found && wide_name != argument.substr(at)) return {};
        found = true;
        wide_name = argument.substr(at);
      }
    }
  }
  if (found) return wide_name;
  return ReadAnsi(name);
}

}  // namespace fw
