// Share modes held by another process: a conflicting handle fails the run
// at once and leaves the file alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "windows_e2e.h"
#include "windows_text.h"
#include "support/case_name.h"

namespace mapfix_test {
namespace {

// Another program holding the file open: started, given the file, and
// ended when the object goes.
class TShareHolder {
 public:
  TShareHolder(const std::string& path, const std::string& access, const std::string& share) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr;
    HANDLE child_out = nullptr;
    if (::CreatePipe(&child_in, &input_, &inherit, 0) == 0 ||
        ::CreatePipe(&output_, &child_out, &inherit, 0) == 0) {
      return;
    }
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = QuotedArgument(NativePath(SHARE_HOLDER_BINARY)) + L" " +
                           QuotedArgument(Wide(path)) + L" " + QuotedArgument(Wide(access)) + L" " +
                           QuotedArgument(Wide(share));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = nullptr;
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &started);
    ::CloseHandle(child_in);
    ::CloseHandle(child_out);
    if (ok == 0) return;
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(output_, &c, 1, &got, nullptr) != 0 && got == 1 && c != '\n') report_ += c;
  }
  ~TShareHolder() {
    if (input_ != nullptr) ::CloseHandle(input_);
    if (process_ != nullptr) {
      if (::WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) ::TerminateProcess(process_, 1);
      ::CloseHandle(process_);
    }
    if (output_ != nullptr) ::CloseHandle(output_);
  }
  TShareHolder(const TShareHolder&) = delete;
  TShareHolder& operator=(const TShareHolder&) = delete;

  // "ready" once the file is held.
  [[nodiscard]] const std::string& Report() const { return report_; }

 private:
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE process_ = nullptr;
  std::string report_;
};

struct TShareCase {
  std::string access;  // r, w or rw
  std::string share;   // r, w, d, or - for none
  std::string error_class;
};

void PrintTo(const TShareCase& c, std::ostream* out) {
  *out << "held for " << c.access << ", sharing " << c.share;
}

class Sharing : public ::testing::TestWithParam<TShareCase> {};

// The load lets others read but not write; the save shares nothing. A
// conflicting handle fails the run at once and leaves the file alone.
TEST_P(Sharing, AConflictingHandleFailsAtOnceAndChangesNothing) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kContent);
  {
    const TShareHolder holder(path, GetParam().access, GetParam().share);
    ASSERT_EQ(holder.Report(), "ready");
    TMapfixProcess run({"-m", path});
    ASSERT_TRUE(run.EndsWithin(20000)) << "mapfix waited for the other handle";
    const std::string message =
        GetParam().error_class == "EFOpenError" ? OpenMessage(path) : CreateMessage(path);
    EXPECT_TRUE(ShowsFileError(run.Wait(), GetParam().error_class, message));
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
  }
  EXPECT_TRUE(HoldsBytes(path, kContent));
  // Only the other handle stood in the way.
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_TRUE(HoldsBytes(path, kRewritten));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Sharing,
    ::testing::Values(TShareCase{"r", "rwd", "EFCreateError"},  // a reader: the save conflicts
                      TShareCase{"r", "r", "EFCreateError"},
                      TShareCase{"w", "rwd", "EFOpenError"},  // a writer: the load conflicts
                      TShareCase{"rw", "rw", "EFOpenError"},
                      TShareCase{"r", "wd", "EFOpenError"},  // shares no reading
                      TShareCase{"r", "-", "EFOpenError"}),
    [](const auto& test) {
      return "HeldFor_" + test.param.access + "_Sharing_" +
             (test.param.share == "-" ? std::string("None") : test.param.share);
    });

}  // namespace
}  // namespace mapfix_test
