// Process-wide state that outlives the application object: the argument
// vector the process was started with and the exit code it will end with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fw {

void SetArgumentVector(int argc, const char* const* argv);
// Argument 0 names the program; 1 to ParamCount() are the command-line words.
[[nodiscard]] int ParamCount();
[[nodiscard]] std::string ParamStr(int index);

[[nodiscard]] std::int32_t ExitCode();
void SetExitCode(std::int32_t code);

}  // namespace fw
