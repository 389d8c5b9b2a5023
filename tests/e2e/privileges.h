// The map that the tests of what a write takes away rewrite.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <tuple>

#include "file_error_display.h"
#include "mapfix_runner.h"

namespace mapfix_test {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const std::string kOld = "one\x1b\ntwo";
const std::string kNew = "one,\r\ntwo\r\n";

}  // namespace mapfix_test
