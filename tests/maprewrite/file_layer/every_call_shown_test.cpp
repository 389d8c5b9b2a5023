// The whole run, from the command line to the exit status, with each system
// call of a rewrite failing in turn: what the user sees, the status a script
// gets, and the file left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "calls_in_turn.h"
#include "cmdline/my_application.h"
#include "failing_system_calls.h"
#include "mapfix_runner.h"
#include "shell/process.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

using fw::TSystemCall;

const std::string kOld =
    "a\x1b"
    "b\nc\rd";
const std::string kNew = "a,b\r\nc\r\nd\r\n";

// mapfix -m PATH, with the argument vector given here instead of the process's.
class TMapRun : public mapfix::TMyApplication {
 public:
  TMapRun(fw::TSystemCalls& calls, std::string path)
      : TMyApplication(calls), arguments_{"mapfix", "-m", std::move(path)} {}
  [[nodiscard]] std::string GetParams(int index) const override {
    return arguments_.at(static_cast<std::size_t>(index));
  }
  [[nodiscard]] int GetParamCount() const override { return 2; }

 private:
  std::vector<std::string> arguments_;
};

struct TRun {
  std::string out;
  int exit_code = 0;
  bool struck = false;  // the fault given failed its call
};

TRun RunMap(const std::string& path, std::optional<TFault> fault,
            std::vector<TSystemCall>* log = nullptr) {
  fw::SetExitCode(0);
  ::testing::internal::CaptureStdout();
  bool struck = false;
  {
    TFailingSystemCalls calls(fault);
    TMapRun application(calls, path);
    application.Execute();
    if (log != nullptr) *log = calls.Log();
    struck = calls.Struck();
  }
  TRun run{::testing::internal::GetCapturedStdout(), fw::ExitCode(), struck};
  fw::SetExitCode(0);
  return run;
}

// One of the file errors, in the one-line display, with its own message.
bool IsFileErrorDisplay(const std::string& out, const std::string& path) {
  const std::string name = "\"" + path + "\"";
  const std::regex display(
      "Exception at [0-9A-F]{8}: (EFOpenError|EFCreateError|EWriteError|EReadError):\n(.*)\\.\r\n");
  std::smatch match;
  if (!std::regex_match(out, match, display)) return false;
  const std::string class_name = match[1];
  const std::string message = match[2];
  if (class_name == "EFOpenError") return message == "Unable to open file " + name;
  if (class_name == "EFCreateError") return message == "Unable to create file " + name;
  if (class_name == "EWriteError") return message == "Stream write error";
  return message == "Stream read error";
}

class EveryFailingCall : public ::testing::TestWithParam<bool> {};

TEST_P(EveryFailingCall, IsShownWithStatusOneAndLeavesTheOldBytes) {
  const TStateHome state;
  TScratchDir scratch;
  const std::string path = scratch.File("map");
  std::vector<std::string> entries{"map"};
  WriteFileBytes(path, kOld);
  if (GetParam()) {  // a second name sends the save down the in-place road
    ASSERT_EQ(::link(path.c_str(), scratch.File("link").c_str()), 0);
    entries.insert(entries.begin(), "link");
  }

  std::vector<TSystemCall> log;
  const TRun clean = RunMap(path, std::nullopt, &log);
  ASSERT_EQ(clean.out, "");
  ASSERT_EQ(clean.exit_code, 0);
  ASSERT_EQ(ReadFileBytes(path), kNew);

  ForEachCallInTurn(log, [&](const TCallInTurn<TSystemCall>& turn) {
    state.Forget(path);
    WriteFileBytes(path, kOld);
    const TRun run = RunMap(path, TFault{turn.call, turn.nth, EIO});
    if (run.out.empty()) {
      // The failure only changed the road, or came after the point of no return.
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(ReadFileBytes(path), kNew);
    } else {
      EXPECT_TRUE(IsFileErrorDisplay(run.out, path)) << run.out;
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(ReadFileBytes(path), kOld);
    }
    // A removal that fails is the one thing that can leave a file behind.
    if (turn.call != TSystemCall::kUnlinkAt) {
      EXPECT_EQ(scratch.Entries(), entries);
    }
    for (const std::string& name : scratch.Entries()) {
      if (name != "map" && name != "link") ::unlink(scratch.File(name).c_str());
    }
    return run.struck;
  });
}

INSTANTIATE_TEST_SUITE_P(Roads, EveryFailingCall, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& road) {
                           return std::string(road.param ? "InPlace" : "NewFile");
                         });

}  // namespace
}  // namespace mapfix_test
