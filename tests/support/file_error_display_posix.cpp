/*
 * Takes a file's mark from its POSIX status; MarkOf follows symbolic links, so it marks the
 * target.
 */
#include <sys/stat.h>

#include "file_error_display.h"

namespace mapfix_test {

TFileMark MarkOf(const std::string& path) {
  const struct stat status = StatusOf(path);
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
  };
  return {static_cast<std::uint64_t>(status.st_ino), nanoseconds(status.st_mtim),
          nanoseconds(status.st_ctim)};
}

struct stat StatusOf(const std::string& path, bool follow) {
  struct stat status {};
  const int rc = follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  // A failure is recorded without ending the test, so the caller still gets a status back.
  EXPECT_EQ(rc, 0) << path;
  return status;
}

}  // namespace mapfix_test
