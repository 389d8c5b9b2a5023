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
#include <random>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "interrupted_rewrite.h"
#include "mapfix_runner.h"
#include "open_files_linux.h"

namespace mapfix_test {
namespace {

// SIGXCPU ends a process with a core dump where the limits allow one; the
// test has no use for it.
TRunOptions WithoutCoreDump() {
  TRunOptions options;
  options.limits = {{RLIMIT_CORE, 0}};
  return options;
}

// Whether the process has the new file open: an unnamed file in the
// directory shows in /proc as "DIR/#INODE (deleted)", a named one by its name.
bool WritesNewFile(const TMapfixProcess& process, const TScratchDir& scratch) {
  for (const std::string& target : OpenFilesOf(process.Pid())) {
    if (target.starts_with(scratch.Path() + "/#") ||
        target.starts_with(scratch.Path() + "/.big.map.")) {
      return true;
    }
  }
  return scratch.Entries().size() > 1;
}

class Interrupt : public ::testing::TestWithParam<int> {};

// The signal is sent once the temporary file exists, the moment that
// matters; it then must not outlive the process.
TEST_P(Interrupt, WhileTheNewFileIsWrittenLeavesNoTemporary) {
  const int signal_number = GetParam();
  TScratchDir scratch;
  const std::string path = scratch.File("big.map");
  int caught = 0;
  for (int attempt = 0; attempt < 5 && caught < 2; ++attempt) {
    WriteFileBytes(path, OldContent());
    TMapfixProcess process({"-m", path}, WithoutCoreDump());
    while (!WritesNewFile(process, scratch) && !process.HasEnded()) {
    }
    const bool mid_write = WritesNewFile(process, scratch);
    process.Signal(signal_number);
    const TRunResult result = process.Wait();
    EXPECT_TRUE(IsOldOrNew(path));
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"big.map"});
    if (mid_write && result.signal == signal_number) {
      ++caught;
      // Ended by the signal, as without mapfix's cleanup.
      EXPECT_EQ(result.out, "");
    }
  }
  // The signal is sent the moment the new file is seen: a run that never
  // showed one, or always ended first, tested nothing.
  EXPECT_GT(caught, 0) << "no signal fell while the new file was written";
}

// On the in-place road the signal waits until the file is complete: once
// the file has begun to grow, only the new content can come out.
TEST_P(Interrupt, DuringAnInPlaceRewriteWaitsForItToComplete) {
  const int signal_number = GetParam();
  TScratchDir scratch;
  const std::string path = scratch.File("big.map");
  int caught = 0;
  for (int attempt = 0; attempt < 5 && caught < 2; ++attempt) {
    WriteFileBytes(path, OldContent());
    ::unlink(scratch.File("other.map").c_str());
    ASSERT_EQ(::link(path.c_str(), scratch.File("other.map").c_str()), 0);
    TMapfixProcess process({"-m", path}, WithoutCoreDump());
    const auto old_size = static_cast<off_t>(OldContent().size());
    auto size = [&path] {
      struct stat status {};
      return ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
    };
    while (size() == old_size && !process.HasEnded()) {
    }
    const bool growing = size() != old_size && !process.HasEnded();
    process.Signal(signal_number);
    const TRunResult result = process.Wait();
    if (growing) {
      ++caught;
      EXPECT_TRUE(HoldsBytes(path, NewContent()));
      EXPECT_EQ(result.signal, signal_number);
    } else {
      EXPECT_TRUE(IsOldOrNew(path));
    }
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"big.map", "other.map"}));
  }
  EXPECT_GT(caught, 0) << "no signal fell while the file grew";
}

// The signal ignored for the test and for the mapfix it starts, which
// inherits it.
class TIgnoredSignal {
 public:
  explicit TIgnoredSignal(int signal_number) : signal_number_(signal_number) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(signal_number_, &ignore, &previous_);
  }
  ~TIgnoredSignal() { ::sigaction(signal_number_, &previous_, nullptr); }
  TIgnoredSignal(const TIgnoredSignal&) = delete;
  TIgnoredSignal& operator=(const TIgnoredSignal&) = delete;

 private:
  int signal_number_;
  struct sigaction previous_ {};
};

// A signal the caller ignores (nohup, a service manager) stays ignored
// from the start of the run to its end, also while the cleanup is set up
// and taken down: the rewrite finishes as if it were never sent.
TEST_P(Interrupt, ThatTheCallerIgnoresLetsTheRewriteFinish) {
  const int signal_number = GetParam();
  TScratchDir scratch;
  const std::string path = scratch.File("big.map");
  WriteFileBytes(path, OldContent());
  const TIgnoredSignal ignored(signal_number);
  TMapfixProcess process({"-m", path}, WithoutCoreDump());
  while (!process.HasEnded()) process.Signal(signal_number);
  const TRunResult result = process.Wait();
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(HoldsBytes(path, NewContent()));
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"big.map"});
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGXCPU),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

}  // namespace
}  // namespace mapfix_test
