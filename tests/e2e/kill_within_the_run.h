// A SIGKILL meant for a rewrite under way: sent once mapfix has the file
// open, after a delay; it counts only where it ended mapfix, for a kill
// that came before the open or after the exit tested nothing.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <string>

#include "mapfix_runner.h"
#include "open_files_linux.h"

namespace mapfix_test {

// Kills the process the delay after it opened the file, and reaps it:
// whether the kill fell within the run.
inline bool KillWithinTheRun(TMapfixProcess& process, const std::string& path, useconds_t delay) {
  while (!HasOpen(process.Pid(), path) && !process.HasEnded()) {
  }
  const bool opened = !process.HasEnded();
  ::usleep(delay);
  process.Signal(SIGKILL);
  return opened && process.Wait().signal == SIGKILL;
}

}  // namespace mapfix_test
