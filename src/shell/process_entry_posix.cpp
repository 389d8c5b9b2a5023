/*
 * Readies a POSIX process before the body runs: standard descriptors, signals and error recording.
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "shell/caught_error.h"
#include "shell/process.h"
#include "shell/process_entry.h"

namespace fw {

void PrepareProcess() {
  // Ascending order matters: with 0 and 1 both closed, 0 is filled first, so the open for 1
  // returns 1.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      // open returns the lowest free descriptor, which is this one.
      const int placeholder = ::open("/dev/null", O_RDONLY);
      if (placeholder != fd && placeholder >= 0) ::close(placeholder);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  InstallAllocationFailureRecorder();
  PrepareRaiseRecords();
}

void TakeArgumentVector(int argc, const char* const* argv) { SetArgumentVector(argc, argv); }

}  // namespace fw
