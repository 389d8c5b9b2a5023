// What the Linux file layer keeps while it holds the interrupts back: the
// calls that blocked them, and the signal mask to put back.
#pragma once

#include <signal.h>

namespace fw {

class TSystemCalls;

struct TInterruptsHeld {
  TSystemCalls& calls;
  sigset_t previous{};
  bool blocked = false;
};

}  // namespace fw
