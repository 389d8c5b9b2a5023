#include <windows.h>

#include <algorithm>
#include <vector>

#include "shell/file_name.h"
#include "shell/native_names.h"
#include "shell/process.h"

namespace fw {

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

// Each whole argument and each part of one after an "=": the forms in
// which a name can be given.
std::vector<std::wstring> GivenNames() {
  std::vector<std::wstring> names;
  for (int index = 0; index <= ParamCount(); ++index) {
    const std::wstring argument = NativeParamStr(index);
    for (std::size_t at = 0; at < argument.size(); ++at) {
      if (at == 0 || argument[at - 1] == L'=') names.push_back(argument.substr(at));
    }
  }
  return names;
}

}  // namespace

std::wstring WideText(const std::string& text) {
  std::wstring wide = NativeTextOf(text);
  const std::vector<std::wstring> names = GivenNames();
  for (const std::wstring& name : names) {
    const std::string ansi = AnsiText(name);
    const std::wstring shown = NativeTextOf(ansi);
    // A name the code page holds shows as it is; one that two names given
    // share in the code page cannot be told back, and stays as it shows.
    if (shown == name || shown.empty()) continue;
    if (std::any_of(names.begin(), names.end(), [&](const std::wstring& other) {
          return other != name && AnsiText(other) == ansi;
        })) {
      continue;
    }
    for (std::size_t found = wide.find(shown); found != std::wstring::npos;
         found = wide.find(shown, found + name.size())) {
      wide.replace(found, shown.size(), name);
    }
  }
  return wide;
}

}  // namespace fw
