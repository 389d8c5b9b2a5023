// The small map that the tests of what a rewrite keeps rewrite: an ESC, a lone
// LF, and a last line without a break.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"

namespace mapfix_test {

const std::string kOld = "one\x1b\ntwo";
const std::string kNew = "one,\r\ntwo\r\n";

}  // namespace mapfix_test
