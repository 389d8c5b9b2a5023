// The run loop's contract, with a small application whose Step is scripted.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/current_error.h"
#include "shell/custom_application.h"
#include "shell/error_display.h"
#include "shell/process.h"

namespace fw {
namespace {

// Counts live instances, to see when the loop destroys what it caught.
class ETracked : public Exception {
 public:
  // Each constructor, the copying one included, has to count up, or destroying a copy would take
  // live below the true number.
  explicit ETracked(std::string message) : Exception(std::move(message)) { ++live; }
  ETracked(const ETracked& other) : Exception(other) { ++live; }
  ~ETracked() override { --live; }
  [[nodiscard]] std::string_view ClassName() const override { return "ETracked"; }
  static inline int live = 0;
};

class TScriptedApplication : public TCustomApplication {
 public:
  // Errors end the loop unless a test turns this off, so a script that raises without stopping
  // does not repeat for ever.
  TScriptedApplication() : TCustomApplication(nullptr) { SetStopOnError(true); }

  std::function<void(TScriptedApplication&)> step;
  int steps = 0;
  std::vector<std::string> shown;  // error texts ShowError produced
  std::vector<bool> current_error_during_step;

  // The address is read at the time of the call: the raise address while the loop handles a raised
  // error, zero when no error is being handled.
  void ShowError(const Exception& error) override {
    shown.push_back(FormatErrorText(error, CurrentErrorAddress()));
  }

 protected:
  void Step() override {
    ++steps;
    // Noted before the script runs, since the script may leave by an exception.
    current_error_during_step.push_back(CurrentError() != nullptr);
    step(*this);
  }
};

class RunLoop : public ::testing::Test {
 protected:
  // The exit code outlives the application object, so it is cleared on both sides of a test;
  // otherwise the 1 or 3 that one test leaves could satisfy or break the next.
  void SetUp() override { SetExitCode(0); }
  void TearDown() override { SetExitCode(0); }
  TScriptedApplication app;
};

TEST_F(RunLoop, StepRunsOnceWhenItStops) {
  app.step = [](TScriptedApplication& a) { a.Stop(); };
  app.Execute();
  EXPECT_EQ(app.steps, 1);
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(RunLoop, StepRunsAgainUntilItStops) {
  app.step = [](TScriptedApplication& a) {
    if (a.steps == 3) a.Stop();
  };
  app.Execute();
  EXPECT_EQ(app.steps, 3);
}

// The loop asks whether to stop only after a step, so an earlier Stop() does not prevent the first
// one.
TEST_F(RunLoop, StepRunsOnceEvenWhenAlreadyStopped) {
  app.Stop();
  app.step = [](TScriptedApplication&) {};
  app.Execute();
  EXPECT_EQ(app.steps, 1);
}

TEST_F(RunLoop, ErrorAfterStopIsStillHandledAndEndsTheLoop) {
  // With this off, only the Stop() made before the raise can end the loop.
  app.SetStopOnError(false);
  app.step = [](TScriptedApplication& a) {
    a.Stop();
    Raise<EWriteError>("Stream write error");
  };
  app.Execute();
  EXPECT_EQ(app.steps, 1);
  ASSERT_EQ(app.shown.size(), 1U);
  EXPECT_TRUE(app.shown[0].ends_with(": EWriteError:\nStream write error."));
  EXPECT_FALSE(app.shown[0].starts_with("Exception at 00000000")) << "raise address shown";
}

TEST_F(RunLoop, HandledErrorStopsWithErrorExitCode) {
  app.SetErrorExitCode(1);
  app.step = [](TScriptedApplication&) { Raise<EFOpenError>("Unable to open file \"x\""); };
  app.Execute();
  EXPECT_EQ(app.steps, 1);
  EXPECT_EQ(ExitCode(), 1);
  EXPECT_EQ(app.current_error_during_step, std::vector<bool>{false});
}

// The first step raises without stopping, and the loop goes round again; the second stops and then
// raises. Both errors reach ShowError, hence two texts.
TEST_F(RunLoop, WithoutStopOnErrorTheLoopGoesOn) {
  app.SetStopOnError(false);
  app.step = [](TScriptedApplication& a) {
    if (a.steps == 2) a.Stop();
    Raise<EFOpenError>("again");
  };
  app.Execute();
  EXPECT_EQ(app.steps, 2);
  EXPECT_EQ(app.shown.size(), 2U);
}

TEST_F(RunLoop, StopWithCodeNeverResetsAnEarlierCode) {
  app.step = [](TScriptedApplication& a) {
    a.StopWithCode(3);
    a.StopWithCode(0);
    a.Stop();
  };
  app.Execute();
  EXPECT_EQ(ExitCode(), 3);
  EXPECT_TRUE(app.Stopped());
}

TEST_F(RunLoop, ErrorHookReplacesTheDisplay) {
  std::string hooked;
  app.SetOnError([&](TObject& sender, const Exception& error) {
    EXPECT_EQ(&sender, &app);
    hooked = error.Message();
  });
  app.step = [](TScriptedApplication&) { Raise<EFCreateError>("create"); };
  app.Execute();
  EXPECT_EQ(hooked, "create");
  EXPECT_TRUE(app.shown.empty());
}

TEST_F(RunLoop, CaughtErrorIsDestroyedAfterHandling) {
  // Starts at -1 so that a hook that never ran cannot pass for a count. A value of 1 means that no
  // second copy is alive while the hook runs.
  int live_while_handling = -1;
  app.SetOnError([&](TObject&, const Exception&) { live_while_handling = ETracked::live; });
  app.step = [](TScriptedApplication&) { Raise<ETracked>("tracked"); };
  app.Execute();
  EXPECT_EQ(live_while_handling, 1);
  EXPECT_EQ(ETracked::live, 0);
}

// The hook's own error passes out of Execute, and on the way the tracked error must still be
// destroyed and the current error cleared.
TEST_F(RunLoop, ErrorRaisedWhileHandlingLeavesExecuteAndTheFirstIsDestroyed) {
  app.SetOnError([](TObject&, const Exception&) { Raise<EInOutError>(101, "Disk Full"); });
  app.step = [](TScriptedApplication&) { Raise<ETracked>("tracked"); };
  EXPECT_THROW(app.Execute(), EInOutError);
  EXPECT_EQ(ETracked::live, 0);
  EXPECT_EQ(CurrentError(), nullptr);
}

// A std::runtime_error is no Exception, so neither the hook nor ShowError can take it; its text
// goes to standard output, which the test captures. Thrown without Raise, it has address zero.
TEST_F(RunLoop, ForeignObjectIsDisplayedWithoutTheHook) {
  bool hooked = false;
  app.SetOnError([&](TObject&, const Exception&) { hooked = true; });
  app.step = [](TScriptedApplication&) { throw std::runtime_error("not ours"); };
  ::testing::internal::CaptureStdout();
  app.Execute();
  // GoogleTest reads a capture back in text mode where the system has one,
  // which turns the CR LF into LF; the exact bytes are shown end to end.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            std::string("Exception at 00000000: std::runtime_error.") +
                (MAPFIX_CAPTURE_IN_TEXT_MODE ? "\n" : "\r\n"));
  EXPECT_FALSE(hooked);
}

// Unlike the foreign object above, std::bad_alloc is turned into a member of the Exception family,
// so it does arrive at ShowError.
TEST_F(RunLoop, AllocationFailureBecomesOutOfMemory) {
  app.step = [](TScriptedApplication&) { throw std::bad_alloc(); };
  app.Execute();
  ASSERT_EQ(app.shown.size(), 1U);
  EXPECT_TRUE(app.shown[0].ends_with(": EOutOfMemory:\nOut of memory.")) << app.shown[0];
}

TEST_F(RunLoop, OptionErrorShownOutsideAHandlerHasAddressZero) {
  app.step = [](TScriptedApplication& a) {
    a.ShowError(Exception("Invalid option at position 1: \"x\""));
    a.Stop();
  };
  app.Execute();
  ASSERT_EQ(app.shown.size(), 1U);
  EXPECT_EQ(app.shown[0],
            "Exception at 00000000: Exception:\nInvalid option at position 1: \"x\".");
}

}  // namespace
}  // namespace fw
