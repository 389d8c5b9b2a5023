// Text as the system's calls take it. POSIX names are bytes: the native
// form of a text is the text itself.
#pragma once

#include <string>

namespace fw {

using TNativeText = std::string;

}  // namespace fw
