// A file in the state folder stays refused whatever single call of the
// load fails with a shortage or a failing disk: such a failure says nothing
// about where the file lies, so it never lets the file through. (A reason
// that says the name leads nowhere, for one call alone, is no state that a
// real system can be in.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "failing_system_calls.h"
#include "file_faults.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/line_list/string_list.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

// The error the load raised, or nothing.
std::string LoadUnder(const std::string& path, std::optional<TFault> fault,
                      std::vector<TSystemCall>* log = nullptr) {
  TFailingSystemCalls calls(fault);
  const fw::TFileSystem files(calls, "mapfix");
  fw::TStringList lines;
  std::string raised;
  try {
    lines.LoadFile(files, path);
  } catch (const fw::Exception& error) {
    raised = std::string(error.ClassName());
  }
  if (log != nullptr) *log = calls.Log();
  return raised;
}

class StateFolderFileFault : public ::testing::TestWithParam<int> {};

TEST_P(StateFolderFileFault, NeverLetsTheFileThrough) {
  const TStateHome state;
  ASSERT_EQ(::mkdir(state.Folder().c_str(), 0700), 0);
  const std::string path = state.Folder() + "/0123456789abcdef.journal";
  WriteFileBytes(path, kOld);
  std::vector<TSystemCall> log;
  ASSERT_EQ(LoadUnder(path, std::nullopt, &log), "EFOpenError");

  std::vector<int> seen(fw::kSystemCallKinds, 0);
  for (const TSystemCall call : log) {
    const int nth = ++seen[static_cast<std::size_t>(call)];
    if (call == TSystemCall::kClose) continue;  // nothing hangs on one
    SCOPED_TRACE(std::string(fw::SystemCallName(call)) + " #" + std::to_string(nth));
    EXPECT_NE(LoadUnder(path, TFault{call, nth, GetParam()}), "");
    EXPECT_TRUE(HoldsBytes(path, kOld));
  }
}

INSTANTIATE_TEST_SUITE_P(Reasons, StateFolderFileFault, ::testing::Values(EIO, EMFILE, ENOMEM),
                         [](const ::testing::TestParamInfo<int>& param) {
                           switch (param.param) {
                             case EIO:
                               return std::string("EIO");
                             case EMFILE:
                               return std::string("EMFILE");
                             default:
                               break;
                           }
                           return std::string("ENOMEM");
                         });

}  // namespace
}  // namespace mapfix_test
