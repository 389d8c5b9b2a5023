#include "shell/process_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "shell/caught_error.h"
#include "shell/process.h"
#include "shell/unhandled_error_report.h"

namespace fw {

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      // open returns the lowest free descriptor, which is this one.
      const int placeholder = ::open("/dev/null", O_RDONLY);
      if (placeholder != fd && placeholder >= 0) ::close(placeholder);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  InstallAllocationFailureRecorder();
  PrepareRaiseRecords();
}

int RunProcess(int argc, const char* const* argv, const std::function<void()>& body) {
  PrepareProcess();
  SetArgumentVector(argc, argv);
  try {
    body();
  } catch (...) {
    WithCaughtError([](const TObject& error, const TRaiseRecord& record) {
      ReportUnhandledError(&error, record);
    });
    return kUnhandledErrorStatus;
  }
  return ExitCode();
}

}  // namespace fw
