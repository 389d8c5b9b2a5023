/*
 * Joins the text and its line break in memory so that one write carries both.
 */
#include "shell/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "shell/error_classes.h"

namespace fw {

void WriteConsoleLine(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");

  ssize_t written = 0;
  // A signal that arrives before any byte is written gives EINTR, so the retry repeats nothing.
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0 || static_cast<std::size_t>(written) != line.size()) {
    Raise<EInOutError>(kDiskFullErrorCode, std::string(kDiskFullMessage));
  }
}

}  // namespace fw
