// Every system call of a load and a save made to fail in turn, on each road:
// an error with the old content, or success with the new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "calls_in_turn.h"
#include "failing_system_calls.h"
#include "load_and_save_faults.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/replace/file_replacement.h"
#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/line_list/string_list.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

// Whatever single call fails, the outcome is one of two: an error with the
// old content, or success with the new. Never an error with the new content
// (a late failure reported after the point of no return), never success
// with the old (a failure swallowed), never a mix, never a stray file.
// kInForm: the file holds its new content already, so nothing is written
// unless a failing read makes the comparison inconclusive.
enum class TRoad { kNewFile, kNamedNewFile, kInPlace, kInForm };

class EveryCall : public FileFaults, public ::testing::WithParamInterface<TRoad> {};

TEST_P(EveryCall, FailingLeavesTheOldContentOrSucceedsWithTheNew) {
  const bool in_place = GetParam() == TRoad::kInPlace;
  no_unnamed_files_ = GetParam() == TRoad::kNamedNewFile;
  if (in_place) MakeSecondLink();
  const std::string& old = GetParam() == TRoad::kInForm ? kNew : kOld;
  WriteFileBytes(path_, old);
  std::vector<TSystemCall> log;
  ASSERT_EQ(Run(std::nullopt, false, &log).class_name, "");
  ASSERT_EQ(ReadFileBytes(path_), kNew);

  ForEachCallInTurn(log, [&](const TCallInTurn<TSystemCall>& turn) {
    state_.Forget(path_);
    WriteFileBytes(path_, old);
    const TOutcome outcome = Run(TFault{turn.call, turn.nth, EIO});
    const std::string content = ReadFileBytes(path_);
    if (outcome.class_name.empty()) {
      EXPECT_EQ(content, kNew);
    } else {
      EXPECT_EQ(content, old) << outcome;
    }
    // A removal that fails is the one thing that can leave a file behind.
    if (turn.call != TSystemCall::kUnlinkAt) ExpectNothingBeside(in_place);
    for (const std::string& name : scratch_.Entries()) {
      if (name != "map" && name != "link") ::unlink(scratch_.File(name).c_str());
    }
    return outcome.struck;
  });
}

// The load first looks for what a killed run left, which only a mark on the
// file or a leftover beside it turns into work: a failure there leaves the
// file as it is, and may go unreported. Every failure of the read itself is
// an error.
TEST_P(EveryCall, EveryLoadFailureIsAnError) {
  std::size_t finishing = 0;
  {
    TFailingSystemCalls calls;
    fw::FinishInterruptedReplacement(fw::TFileSystem(calls, "mapfix"), path_);
    finishing = calls.Log().size();
  }
  std::vector<TSystemCall> log;
  ASSERT_EQ(Run(std::nullopt, true, &log).class_name, "");
  ForEachCallInTurn(log,
                    [&](const TCallInTurn<TSystemCall>& turn) {
                      const TOutcome outcome = Run(TFault{turn.call, turn.nth, EIO}, true);
                      // Whether the file is on overlayfs only decides when it is copied up;
                      // one not known to be is copied up by the save, as anywhere else.
                      if (turn.index >= finishing && turn.call != TSystemCall::kFstatfs) {
                        EXPECT_NE(outcome.class_name, "");
                      }
                      EXPECT_EQ(ReadFileBytes(path_), kOld);
                      return outcome.struck;
                    },
                    {TSystemCall::kClose});  // the file was read whole by then
}

INSTANTIATE_TEST_SUITE_P(Roads, EveryCall,
                         ::testing::Values(TRoad::kNewFile, TRoad::kNamedNewFile, TRoad::kInPlace,
                                           TRoad::kInForm),
                         [](const ::testing::TestParamInfo<TRoad>& param) {
                           switch (param.param) {
                             case TRoad::kNewFile:
                               return std::string("NewFile");
                             case TRoad::kNamedNewFile:
                               return std::string("NamedNewFile");
                             case TRoad::kInPlace:
                               return std::string("InPlace");
                             case TRoad::kInForm:
                               break;
                           }
                           return std::string("InForm");
                         });

}  // namespace
}  // namespace mapfix_test
