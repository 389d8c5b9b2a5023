// Text for the Windows tests: UTF-8 in the tests, wide text for the system.
#pragma once

#include <string>

namespace mapfix_test {

[[nodiscard]] std::wstring Wide(const std::string& utf8);
[[nodiscard]] std::string Utf8(const std::wstring& wide);
// A path the Windows side can open: a POSIX absolute path (the build tree's,
// under wine) is reached through the drive that wine maps to "/", Z:.
[[nodiscard]] std::wstring NativePath(const std::string& path);
// One argument of a command line, as CommandLineToArgvW and the C run-time
// read it back.
[[nodiscard]] std::wstring QuotedArgument(const std::wstring& argument);
// What mapfix makes of a wide argument: its ANSI code page bytes.
[[nodiscard]] std::string Ansi(const std::wstring& wide);

}  // namespace mapfix_test
