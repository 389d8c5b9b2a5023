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
#include <tuple>
#include <vector>

#include "calls_in_turn.h"
#include "failing_system_calls.h"
#include "load_and_save_faults.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/line_list/string_list.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

// The error the load raised, or nothing; and whether the fault struck.
std::string LoadUnder(const std::string& path, std::optional<TFault> fault,
                      std::vector<TSystemCall>* log = nullptr, bool* struck = nullptr) {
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
  if (struck != nullptr) *struck = calls.Struck();
  return raised;
}

// In the state folder, or in the default one while the environment names
// another.
using TFaultCase = std::tuple<bool, int>;  // in the default folder, the fault's reason

class StateFolderFileFault : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(StateFolderFileFault, NeverLetsTheFileThrough) {
  const auto [default_place, reason] = GetParam();
  const TStateHome state;
  ASSERT_EQ(::mkdir(state.Folder().c_str(), 0700), 0);
  TScratchDir home;
  const TScopedVariable home_variable("HOME", home.Path().c_str());
  std::string folder = state.Folder();
  if (default_place) {
    folder = home.Path();
    for (const char* name : {"/.local", "/state", "/mapfix"}) {
      folder += name;
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
  }
  const std::string path = folder + "/0123456789abcdef.journal";
  WriteFileBytes(path, kOld);
  std::vector<TSystemCall> log;
  ASSERT_EQ(LoadUnder(path, std::nullopt, &log), "EFOpenError");

  const int error = reason;  // a lambda may not capture a binding
  ForEachCallInTurn(
      log,
      [&](const TCallInTurn<TSystemCall>& turn) {
        bool struck = false;
        EXPECT_NE(LoadUnder(path, TFault{turn.call, turn.nth, error}, nullptr, &struck), "");
        EXPECT_TRUE(HoldsBytes(path, kOld));
        return struck;
      },
      {TSystemCall::kClose});  // nothing hangs on one
}

std::string CaseName(const ::testing::TestParamInfo<TFaultCase>& info) {
  const auto [default_place, reason] = info.param;
  const std::string place = default_place ? "DefaultFolder" : "Folder";
  switch (reason) {
    case EIO:
      return place + "EIO";
    case EMFILE:
      return place + "EMFILE";
    default:
      break;
  }
  return place + "ENOMEM";
}

INSTANTIATE_TEST_SUITE_P(Reasons, StateFolderFileFault,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(EIO, EMFILE, ENOMEM)),
                         CaseName);

}  // namespace
}  // namespace mapfix_test
