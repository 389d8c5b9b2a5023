// A rewrite in place killed, and then the run that finishes it killed too,
// as often as it comes: strace kills each run exactly at a chosen call (its
// extension of the file, or once it has overwritten some megabytes). Every
// state left is one the journal tells, so a last run through the other
// name gives exactly the new content and leaves no mark and no journal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "file_error_display.h"
#include "in_place_journal.h"
#include "linked_pair.h"
#include "mapfix_runner.h"
#include "state_home.h"
#include "system_call_stop.h"

namespace mapfix_test {
namespace {

using in_place::NewContent;
using in_place::OldContent;

// Where strace kills a run: after the nth call returns, or, with before,
// in place of it.
struct TKill {
  const char* call;
  int nth;
  bool before;
};

struct TKillsCase {
  const char* name;
  std::vector<TKill> kills;  // the first run's, then each next run's
};

void PrintTo(const TKillsCase& c, std::ostream* out) { *out << c.name; }

class KillsInARow : public ::testing::TestWithParam<TKillsCase> {
 protected:
  void SetUp() override {
    if (!CanTrace()) GTEST_SKIP() << "needs strace, and leave to trace a process";
    ASSERT_TRUE(MakeLinked(path_, alias_, OldContent()));
  }

  TStateHome state_;
  TScratchDir scratch_;
  std::string path_ = scratch_.File("a/big.map");
  std::string alias_ = scratch_.File("b/alias.map");
};

TEST_P(KillsInARow, EndInTheNewContent) {
  for (std::size_t run = 0; run < GetParam().kills.size(); ++run) {
    const TKill& kill = GetParam().kills[run];
    SCOPED_TRACE("run " + std::to_string(run + 1) + ", killed at " + kill.call);
    const std::string how = std::string(kill.before ? "error=EINTR:" : "") +
                            "signal=SIGKILL:when=" + std::to_string(kill.nth);
    const TRunResult result =
        RunMapfix({"-m", run % 2 == 0 ? path_ : alias_}, Injecting(kill.call, how));
    ASSERT_EQ(result.signal, SIGKILL) << "the run was not killed where the case says";
    ASSERT_NE(JournalMark(path_), "") << "the kill left no rewrite to finish";
  }
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", alias_})));
  EXPECT_TRUE(HoldsBytes(path_, NewContent()));
  EXPECT_EQ(JournalMark(path_), "");
  for (const std::string& name : state_.FolderEntries()) {
    EXPECT_TRUE(ReadFileBytes(state_.Folder() + "/" + name).empty()) << "a journal left: " << name;
  }
}

constexpr TKill kBeforeTheExtension{"fallocate", 1, true};
constexpr TKill kAfterTheExtension{"fallocate", 1, false};
constexpr TKill kAfterTheExtensionFlush{"fsync", 1, false};
// A run that finishes a rewrite writes to the file alone, a megabyte at a time.
constexpr TKill kAfterTwoMegabytes{"pwrite64", 3, true};
constexpr TKill kAfterOneMegabyte{"pwrite64", 2, true};

INSTANTIATE_TEST_SUITE_P(Kills, KillsInARow,
                         ::testing::Values(TKillsCase{"BeforeTheExtensionThenBeforeItsOwn",
                                                      {kBeforeTheExtension, kBeforeTheExtension}},
                                           TKillsCase{"BeforeTheExtensionThenAfterTwoMegabytes",
                                                      {kBeforeTheExtension, kAfterTwoMegabytes}},
                                           TKillsCase{"AfterTheExtensionThenAfterTwoMegabytes",
                                                      {kAfterTheExtension, kAfterTwoMegabytes}},
                                           TKillsCase{
                                               "BeforeTheExtensionThenAfterItsFlush",
                                               {kBeforeTheExtension, kAfterTheExtensionFlush}},
                                           TKillsCase{"FourInARow",
                                                      {kBeforeTheExtension, kAfterTheExtension,
                                                       kAfterTwoMegabytes, kAfterOneMegabyte}}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mapfix_test
