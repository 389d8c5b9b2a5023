// The threads of the sliced passes as POSIX sees them: the cores the
// process may use, the helpers' signal masks, and a process with no room
// for another thread's stack.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "maprewrite/line_list/parallel_for.h"
#include "maprewrite/line_list/sliced_text.h"
#include "sanitizer_build.h"

namespace fw {
namespace {

TEST(SlicedText, SmallTextsStayInOneSliceAndLargeOnesUseTheWorkers) {
  EXPECT_EQ(SliceCount(0), 1u);
  EXPECT_EQ(SliceCount(std::size_t{1} << 20), 1u);
  EXPECT_EQ(SliceCount(std::size_t{1} << 30), WorkerCount());
  EXPECT_GE(WorkerCount(), 1u);
  // Never more threads than the cores the process may use (taskset).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_LE(WorkerCount(), static_cast<std::size_t>(CPU_COUNT(&allowed)));
}

// An interrupt must reach the thread that decides when it may act, never a
// helper in the middle of a pass.
TEST(ParallelFor, HelpersBlockEverySignalAndTheCallerKeepsItsMask) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::size_t helpers = 0;
  std::size_t unblocked = 0;
  ParallelFor(64, [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (std::this_thread::get_id() == caller) return;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    const std::lock_guard<std::mutex> lock(mutex);
    ++helpers;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      if (sigismember(&mask, signal) == 0) ++unblocked;
    }
  });
  if (WorkerCount() > 1) {
    EXPECT_GT(helpers, 0u);
  }
  EXPECT_EQ(unblocked, 0u);
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
  }
}

#if !defined(MAPFIX_TEST_UNDER_SANITIZER)
// With no room left for a thread's stack, the caller does all the work.
// Run in a fresh process: one that has had threads keeps their stacks for
// reuse, and would start new ones without asking for memory.
void RunWithNoRoomForThreads() {
  unsigned long pages = 0;
  if (FILE* status = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(status, "%lu", &pages) != 1) pages = 0;
    std::fclose(status);
  }
  if (pages == 0) std::_Exit(2);
  const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const rlimit limit{now + (rlim_t{2} << 20), now + (rlim_t{2} << 20)};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> calls(50, 0);
  bool elsewhere = false;
  ParallelFor(calls.size(), [&](std::size_t i) {
    ++calls[i];
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  });
  for (const int count : calls) {
    if (count != 1) std::_Exit(1);
  }
  std::_Exit(elsewhere ? 3 : 0);
}
#endif

TEST(ParallelFor, DoesAllTheWorkItselfWhenNoThreadCanStart) {
#if defined(MAPFIX_TEST_UNDER_SANITIZER)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithNoRoomForThreads(), testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace fw
