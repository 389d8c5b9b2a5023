// A rewrite cut short by a signal: the file holds exactly its old content
// or exactly its new one, and nothing lies beside it. An interrupt (SIGINT,
// SIGTERM, SIGHUP, and SIGXCPU from a CPU time limit) is cleaned up after;
// SIGKILL cannot be, so the new file has no name until the moment it takes
// the old one's place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "interrupted_rewrite.h"
#include "kill_within_the_run.h"
#include "mapfix_runner.h"

namespace mapfix_test {
namespace {

// Only the file; or, after a kill in the moment between the naming of the
// new file and its rename, that name too, which the next run removes.
::testing::AssertionResult HoldsOnlyTheFile(const TScratchDir& scratch, const std::string& path) {
  const std::vector<std::string> only{"big.map"};
  std::vector<std::string> entries = scratch.Entries();
  if (entries == only) return ::testing::AssertionSuccess();
  if (entries.size() == 2 && entries[0].starts_with(".big.map.") && entries[0].ends_with(".tmp") &&
      Succeeded(RunMapfix({"-m", path})) && scratch.Entries() == only) {
    return ::testing::AssertionSuccess() << "named in the last moment, removed by the next run";
  }
  std::string listed;
  for (const std::string& name : entries) listed += " " + name;
  return ::testing::AssertionFailure() << "the directory holds" << listed;
}

TEST(Kill, AtAnyMomentLeavesTheOldOrTheNewContent) {
  TScratchDir scratch;
  const std::string path = scratch.File("big.map");
  WriteFileBytes(path, OldContent());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Succeeded(RunMapfix({"-m", path})));
  const auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  TKillMoments moments(run_time, 12345);
  constexpr int kKills = 6;
  int landed = 0;
  for (int attempt = 0; attempt < 5 * kKills && landed < kKills; ++attempt) {
    WriteFileBytes(path, OldContent());
    TMapfixProcess process({"-m", path});
    const bool killed = KillWithinTheRun(process, path, moments.Next());
    moments.Landed(killed);
    if (killed) ++landed;
    EXPECT_TRUE(IsOldOrNew(path)) << "attempt " << attempt;
    // The new file has no name until it takes the old one's place.
    EXPECT_TRUE(HoldsOnlyTheFile(scratch, path)) << "attempt " << attempt;
  }
  EXPECT_EQ(landed, kKills) << "too few kills fell within the rewrite";
}

}  // namespace
}  // namespace mapfix_test
