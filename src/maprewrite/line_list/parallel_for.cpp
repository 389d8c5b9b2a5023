#include "maprewrite/line_list/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "maprewrite/line_list/worker_threads.h"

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
  // Asked once, as it is asked on every pass.
  static const std::size_t workers = std::min(AllowedProcessorCount(), kMostWorkers);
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
    auto start_all = [&]() noexcept {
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
    };
    StartHelpers(start_all);
  }
  start.count_down();
  RunTasks(next, count, task);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace fw
