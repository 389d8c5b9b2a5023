#include "shell/process.h"

namespace fw {
namespace {

std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

std::int32_t exit_code = 0;

}  // namespace

void SetArgumentVector(int argc, const char* const* argv) { Arguments().assign(argv, argv + argc); }

int ParamCount() {
  const auto count = static_cast<int>(Arguments().size());
  return count > 0 ? count - 1 : 0;
}

std::string ParamStr(int index) {
  if (index < 0 || index >= static_cast<int>(Arguments().size())) return {};
  return Arguments()[static_cast<std::size_t>(index)];
}

std::int32_t ExitCode() { return exit_code; }
void SetExitCode(std::int32_t code) { exit_code = code; }

}  // namespace fw
