#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <thread>

#include "maprewrite/line_list/worker_threads.h"

namespace fw {

std::size_t AllowedProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  return cores > 1 ? static_cast<std::size_t>(cores) : 1;
}

void StartHelpersThrough(void (*start)(void* context), void* context) noexcept {
  // A thread starts with its creator's signal mask: blocking everything
  // around the creation gives the helpers a full mask.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  start(context);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace fw
