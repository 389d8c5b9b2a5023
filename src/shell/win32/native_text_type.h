// Text as the system's calls take it. Windows names are wide text, which
// holds every character that the ANSI code page of the program's bytes
// may lack.
#pragma once

#include <string>

namespace fw {

using TNativeText = std::wstring;

}  // namespace fw
