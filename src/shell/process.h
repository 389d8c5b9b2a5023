// Process-wide state that outlives the application object: the argument
// vector the process was started with and the exit code it will end with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native_text_type.h"

namespace fw {

// Each argument's native form is read from its bytes.
void SetArgumentVector(int argc, const char* const* argv);
// The arguments as the program shows them and, at the same index, each
// one's native form as it was typed.
void SetArgumentVector(std::vector<std::string> arguments,
                       std::vector<TNativeText> native_arguments);
// Argument 0 names the program; 1 to ParamCount() are the command-line words.
[[nodiscard]] int ParamCount();
[[nodiscard]] std::string ParamStr(int index);
[[nodiscard]] TNativeText NativeParamStr(int index);

[[nodiscard]] std::int32_t ExitCode();
void SetExitCode(std::int32_t code);

}  // namespace fw
