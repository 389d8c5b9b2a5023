/*
 * On POSIX a name's native form is a copy of its bytes.
 */
#include "shell/file_name.h"

namespace fw {

TNativeText NativeTextOf(const std::string& bytes) { return bytes; }

}  // namespace fw
