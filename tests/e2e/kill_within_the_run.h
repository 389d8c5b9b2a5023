// A SIGKILL meant for a rewrite under way: sent once mapfix has the file
// open, after a delay; it counts only where it ended mapfix, for a kill
// that came before the open or after the exit tested nothing.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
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

// The delays for kills at random moments, drawn over a clean run's time
// up to the given share of it. That time holds the start-up, but a delay
// counts from the open: on a fast machine the rest of the run can be much
// shorter, so each kill that came too late halves the delays after it.
class TKillMoments {
 public:
  TKillMoments(std::chrono::microseconds run_time, unsigned seed, long share_percent = 100)
      : random_(seed), moment_(0, run_time.count() * share_percent / 100) {}

  [[nodiscard]] useconds_t Next() {
    return static_cast<useconds_t>(moment_(random_) >> std::min(late_, 20));
  }
  // Whether the kill at the last delay fell within the run.
  void Landed(bool landed) { late_ += landed ? 0 : 1; }

 private:
  std::mt19937 random_;
  std::uniform_int_distribution<long> moment_;
  int late_ = 0;
};

}  // namespace mapfix_test
