// Keeps an interrupt (SIGINT, SIGTERM, SIGHUP, SIGXCPU from a CPU time limit;
// on Windows a console control event) from leaving a temporary file behind or a file half rewritten
// in place.
#pragma once

// TInterruptsHeld: what each system keeps while the interrupts are held
// back, from the folder of the system the build is for (linux/, win32/).
#include "interrupts_held_type.h"

namespace fw {

class TSystemCalls;

// Holds back the interrupt signals for the life of the object, then lets any
// that arrived meanwhile be delivered (on Windows the control handler waits
// for the object to go). If the mask cannot be changed the
// scope goes on unprotected: the cleanup handler still removes the file.
class TBlockedInterrupts {
 public:
  explicit TBlockedInterrupts(TSystemCalls& calls);
  ~TBlockedInterrupts();
  TBlockedInterrupts(const TBlockedInterrupts&) = delete;
  TBlockedInterrupts& operator=(const TBlockedInterrupts&) = delete;
  TBlockedInterrupts(TBlockedInterrupts&&) = delete;
  TBlockedInterrupts& operator=(TBlockedInterrupts&&) = delete;

 private:
  TInterruptsHeld held_;
};

// For the life of the object an interrupt removes the registered file (if
// any) and then ends the process as the signal would have without us.
// Signals that the process ignores stay ignored.
class TInterruptCleanup {
 public:
  TInterruptCleanup();
  ~TInterruptCleanup();
  TInterruptCleanup(const TInterruptCleanup&) = delete;
  TInterruptCleanup& operator=(const TInterruptCleanup&) = delete;
  TInterruptCleanup(TInterruptCleanup&&) = delete;
  TInterruptCleanup& operator=(TInterruptCleanup&&) = delete;

  // The file an interrupt must remove, by its name in the directory open at
  // dir_fd, which must stay open meanwhile: never by a path, which may
  // lead elsewhere by then. The registration is the process's, not a
  // parameter: a signal handler is given nothing but the signal. Call with the interrupts blocked,
  // so that the file and its registration appear and vanish together. A name too long for a file is
  // refused (false).
  static bool Register(int dir_fd, const char* name);
  // What points to the registered file, which an interrupt takes away
  // after it: the extended attribute mark on the file open at mark_fd, or
  // the note by its name in the folder open at note_folder_fd (-1 for
  // none). Call with the interrupts blocked, after Register. Names too
  // long are refused (false), and nothing is registered.
  static bool RegisterPointer(int mark_fd, const char* mark, int note_folder_fd, const char* note);
  // Forgets the file and what points to it.
  static void Unregister();
};

}  // namespace fw
