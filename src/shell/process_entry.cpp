/*
 * Runs the application's body between process set-up and the choice of exit status.
 */
#include "shell/process_entry.h"

#include "shell/caught_error.h"
#include "shell/process.h"
#include "shell/unhandled_error_report.h"

namespace fw {

int RunProcess(int argc, const char* const* argv, const std::function<void()>& body) {
  PrepareProcess();
  TakeArgumentVector(argc, argv);
  try {
    body();
  } catch (...) {
    WithCaughtError([](const TObject& error, const TRaiseRecord& record) {
      ReportUnhandledError(&error, record);
    });
    return kUnhandledErrorStatus;
  }
  // Read only after the body returns, so a code it set through SetExitCode counts.
  return ExitCode();
}

}  // namespace fw
