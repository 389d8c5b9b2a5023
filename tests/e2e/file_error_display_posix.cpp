/*
 * Looks up a path's status for the tests; a failed call fails the test yet still returns.
 */
#include <sys/stat.h>

#include "file_error_display.h"

namespace mapfix_test {

struct stat StatusOf(const std::string& path, bool follow) {
  struct stat status {};
  const int rc = follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  EXPECT_EQ(rc, 0) << path;
  return status;
}

}  // namespace mapfix_test
