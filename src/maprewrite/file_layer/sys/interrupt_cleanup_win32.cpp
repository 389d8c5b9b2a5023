// On Windows an interrupt is a console control event (Ctrl-C, Ctrl-Break,
// the console closing, logoff, shutdown), handled on a thread of its own.
// The handler waits for the step in progress to end, then lets the system
// end the process. A temporary file needs no cleanup of its own: it is
// deleted when its handle closes, and the process's end closes it.
#include <windows.h>

#include "maprewrite/file_layer/sys/interrupt_cleanup.h"

namespace fw {
namespace {

// The lock is the process's own, not a parameter: the control handler runs
// on a thread of the system's, which is given nothing but the event.
struct TStepLock {
  TStepLock() { ::InitializeCriticalSection(&section); }
  CRITICAL_SECTION section{};
};

CRITICAL_SECTION& StepLock() {
  static TStepLock lock;
  return lock.section;
}

// Never gives the lock back: once the event is here no further step may
// start. Then the process ends as Windows ends a program that a control
// event stopped, with STATUS_CONTROL_C_EXIT, so that a script can tell an
// interrupted run from a finished one (wine's own handler would end it
// with 0).
BOOL WINAPI WaitForTheStep(DWORD /*event*/) {
  ::EnterCriticalSection(&StepLock());
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

TBlockedInterrupts::TBlockedInterrupts(TSystemCalls& /*calls*/) {
  ::EnterCriticalSection(&StepLock());
}

TBlockedInterrupts::~TBlockedInterrupts() { ::LeaveCriticalSection(&StepLock()); }

TInterruptCleanup::TInterruptCleanup() {
  (void)StepLock();
  ::SetConsoleCtrlHandler(WaitForTheStep, TRUE);
}

TInterruptCleanup::~TInterruptCleanup() { ::SetConsoleCtrlHandler(WaitForTheStep, FALSE); }

bool TInterruptCleanup::Register(int /*dir_fd*/, const char* /*name*/) { return true; }

bool TInterruptCleanup::RegisterPointer(int /*mark_fd*/, const char* /*mark*/,
                                        int /*note_folder_fd*/, const char* /*note*/) {
  return true;
}

void TInterruptCleanup::Unregister() {}

}  // namespace fw
