// The user and group that a test runs mapfix as when it must be someone
// else: nobody, who owns nothing of the test's.
#pragma once

#include <sys/types.h>

namespace mapfix_test {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

}  // namespace mapfix_test
