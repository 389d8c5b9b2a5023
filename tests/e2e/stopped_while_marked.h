// A rewrite in place caught while its file is marked: stopped, looked at,
// then killed, as a crash at that moment would leave it.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {

// Whether the file bears the mark of a rewrite that may overwrite it: its
// journal is named and sealed (a pending mark leads to none yet).
inline bool HasActiveMark(const std::string& path) {
  return JournalMark(path).find(" active ") != std::string::npos;
}

// Runs `mapfix -m path` from the content given, up to attempts times, until
// a run is stopped while the file bears its active mark; look is called then,
// with the run stopped, and the run is killed. Whether one was.
inline bool StoppedWhileMarked(const std::string& path, const std::string& content,
                               const TRunOptions& options, int attempts,
                               const std::function<void()>& look) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    WriteFileBytes(path, content);
    TMapfixProcess process({"-m", path}, options);
    for (int poll = 0; poll < 20000 && !HasActiveMark(path) && !process.HasEnded(); ++poll) {
      ::usleep(50);
    }
    process.Signal(SIGSTOP);
    const bool marked = HasActiveMark(path);
    if (marked) look();
    // Only the marked moment is cut short; any other run goes on to its
    // end, and leaves nothing for the next one.
    process.Signal(marked ? SIGKILL : SIGCONT);
    process.Wait();
    if (marked) return true;
  }
  return false;
}

}  // namespace mapfix_test
