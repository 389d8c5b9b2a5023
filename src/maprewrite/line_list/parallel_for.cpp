#include "maprewrite/line_list/parallel_for.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace fw {
namespace {

constexpr std::size_t kMostWorkers = 8;

// Takes the next task until none is left, so that a thread that finishes
// early helps with the rest and the caller alone can still do it all.
void RunTasks(std::atomic<std::size_t>& next, std::size_t count,
              const std::function<void(std::size_t)>& task) noexcept {
  for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
}

}  // namespace

std::size_t WorkerCount() {
  // The cores this process may run on (taskset, a container's cpuset), not
  // all the machine has; asked once, as it is asked on every pass.
  static const std::size_t workers = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(cores, 1)), 1, kMostWorkers);
  }();
  return workers;
}

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& task) noexcept {
  std::atomic<std::size_t> next{0};
  // The helpers wait until all of them exist: starting a thread maps its
  // stack, which waits for every page fault in progress, and helpers already
  // at work take nothing but page faults.
  std::latch start(1);
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(count, WorkerCount());
  if (wanted > 1) {
    // A thread starts with its creator's signal mask: blocking everything
    // around the creation gives the helpers a full mask.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
      helpers.reserve(wanted - 1);
      while (helpers.size() + 1 < wanted) {
        helpers.emplace_back([&next, &start, count, &task] {
          start.wait();
          RunTasks(next, count, task);
        });
      }
    } catch (const std::system_error&) {
      // Out of threads or of memory for a stack: fewer hands, same work.
    } catch (const std::bad_alloc&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  start.count_down();
  RunTasks(next, count, task);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace fw
