// The passes that cut a large text into slices for several threads, with
// the slice count forced, so that small texts put a seam at every place
// that matters: inside a CR LF, in a run of LF, in a line, at either end.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "line_model.h"
#include "maprewrite/line_list/line_join.h"
#include "maprewrite/line_list/parallel_for.h"
#include "maprewrite/line_list/sliced_text.h"
#include "random_text.h"
#include "sanitizer_build.h"

namespace fw {
namespace {

// Texts whose joins grow by nothing, by little and by as much as they can,
// so that the heads put aside run from none to whole slices.
std::vector<std::string> Texts() {
  std::vector<std::string> texts = {"", "A", "\r", "\n", "\r\n", "\n\r", "A\r\nB"};
  std::mt19937 random(2718);
  for (int round = 0; round < 300; ++round) texts.push_back(RandomText(random, 60));
  for (const std::string unit : {"\n", "\r", "\r\n", "A\r", "\x1b", "ABCDEFGHIJ\n"}) {
    std::string text;
    while (text.size() < 300) text += unit;
    texts.push_back(text);
    texts.push_back(text + "tail");
  }
  return texts;
}

void ExpectSameCensus(const TLineBreakCensus& actual, const TLineBreakCensus& expected) {
  EXPECT_EQ(actual.cr, expected.cr);
  EXPECT_EQ(actual.lf, expected.lf);
  EXPECT_EQ(actual.cr_lf, expected.cr_lf);
}

// The census taken by a pass of its own, and the one a loader puts together
// from the counts of the even pieces it read.
TSlicedCensus CensusByPieces(std::string_view text, std::size_t slices) {
  std::vector<TLineBreakCensus> pieces;
  for (std::size_t i = 0; i < slices; ++i) {
    const TPiece piece = EvenPiece(text.size(), slices, i);
    pieces.push_back(CountLineBreaks(text.substr(piece.begin, piece.size)));
  }
  return CensusFromPieces(text, std::move(pieces));
}

TEST(SlicedText, CensusAndInPlaceJoinAgreeWithTheModelAtEverySeam) {
  for (const std::string& text : Texts()) {
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string expected = fuzz::ModelJoin(fuzz::ModelSplit(text));
    for (const std::size_t slices : {1, 2, 3, 5, 8, 13}) {
      for (const bool by_pieces : {false, true}) {
        SCOPED_TRACE(std::to_string(slices) + (by_pieces ? " pieces" : " slices"));
        const TSlicedCensus census =
            by_pieces ? CensusByPieces(text, slices) : TakeCensus(text, slices);
        ASSERT_EQ(census.bounds.size(), slices + 1);
        ASSERT_EQ(census.slices.size(), slices);
        EXPECT_EQ(census.bounds.front(), 0u);
        EXPECT_EQ(census.bounds.back(), text.size());
        for (std::size_t i = 0; i < slices; ++i) {
          ASSERT_LE(census.bounds[i], census.bounds[i + 1]);
          const std::size_t seam = census.bounds[i];
          EXPECT_FALSE(seam > 0 && seam < text.size() && text[seam - 1] == '\r' &&
                       text[seam] == '\n');
          // Each slice's counts are its own bytes', seams moved or not.
          ExpectSameCensus(census.slices[i],
                           CountLineBreaks(std::string_view(text).substr(
                               seam, census.bounds[i + 1] - seam)));
        }
        const TLineBreakCensus total = census.Total();
        ExpectSameCensus(total, CountLineBreaks(text));

        const bool ends_with_break = !text.empty() && (text.back() == '\r' || text.back() == '\n');
        const std::size_t joined_size = JoinedSize(text.size(), total, ends_with_break);
        if (text.empty() || joined_size == text.size()) continue;  // nothing to join
        std::string buffer;
        buffer.reserve(2 * text.size() + 2);
        buffer = text;
        JoinLinesInPlace(buffer, joined_size, census);
        ASSERT_EQ(buffer, expected);
      }
    }
    if (!text.empty()) {
      EXPECT_EQ(JoinLines(text, expected.size()), expected);
    }
  }
}

TEST(SlicedText, ReplaceByteInSlicesChangesEveryByteAndNothingElse) {
  std::mt19937 random(1618);
  for (int round = 0; round < 200; ++round) {
    const std::string text = RandomText(random, 100);
    std::string expected = text;
    for (char& c : expected) c = c == '\x1b' ? ',' : c;
    for (std::size_t slices = 1; slices <= 9; ++slices) {
      std::string replaced = text;
      ReplaceByteInSlices(replaced.data(), replaced.size(), '\x1b', ',', slices);
      ASSERT_EQ(replaced, expected) << testing::PrintToString(text) << ", " << slices;
    }
  }
}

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

TEST(ParallelFor, CallsEveryIndexExactlyOnce) {
  for (const std::size_t count : {0, 1, 2, 7, 100}) {
    std::vector<std::atomic<int>> calls(count);
    ParallelFor(count, [&calls](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << i << " of " << count;
  }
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
