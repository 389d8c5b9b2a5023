#include "maprewrite/line_list/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "maprewrite/line_list/worker_threads.h"

namespace fw {
namespace {

constexpr std::size_t kMostWorkers = 8;

// Holds the helpers until it opens. A mutex and a condition rather than
// std::latch, whose wait hangs in mingw-w64's run-time library.
class TStartGate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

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
  TStartGate start;
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(count, WorkerCount());
  if (wanted > 1) {
    auto start_all = [&]() noexcept {
      try {
        helpers.reserve(wanted - 1);
        while (helpers.size() + 1 < wanted) {
          helpers.emplace_back([&next, &start, count, &task] {
            start.Wait();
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
  start.Open();
  RunTasks(next, count, task);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace fw
