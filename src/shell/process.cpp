/*
 * Keeps the argument vector and the exit code as process-wide state behind free functions. Both
 * overloads of SetArgumentVector replace the shown and native lists together, the byte one
 * deriving the native list first. Until one of them has run, ParamCount gives 0 and ParamStr an
 * empty text.
 */
#include "shell/process.h"

#include <utility>

#include "shell/file_name.h"

namespace fw {
namespace {

struct TArgumentVector {
  std::vector<std::string> shown;
  std::vector<TNativeText> native;
};

// Built on first use, so a call made during another file's static initialization still finds it
// constructed.
TArgumentVector& Arguments() {
  static TArgumentVector arguments;
  return arguments;
}

std::int32_t exit_code = 0;

}  // namespace

void SetArgumentVector(int argc, const char* const* argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::vector<TNativeText> native_arguments;
  native_arguments.reserve(arguments.size());
  for (const std::string& argument : arguments) native_arguments.push_back(NativeTextOf(argument));
  SetArgumentVector(std::move(arguments), std::move(native_arguments));
}

void SetArgumentVector(std::vector<std::string> arguments,
                       std::vector<TNativeText> native_arguments) {
  Arguments() = {std::move(arguments), std::move(native_arguments)};
}

int ParamCount() {
  const auto count = static_cast<int>(Arguments().shown.size());
  // Argument 0 is not counted: three entries give 2, and an empty vector gives 0 rather than -1.
  return count > 0 ? count - 1 : 0;
}

std::string ParamStr(int index) {
  if (index < 0 || index >= static_cast<int>(Arguments().shown.size())) return {};
  return Arguments().shown[static_cast<std::size_t>(index)];
}

TNativeText NativeParamStr(int index) {
  if (index < 0 || index >= static_cast<int>(Arguments().native.size())) return {};
  return Arguments().native[static_cast<std::size_t>(index)];
}

std::int32_t ExitCode() { return exit_code; }
void SetExitCode(std::int32_t code) { exit_code = code; }

}  // namespace fw
