// Another program holding a file open with the access and share mode a
// test gives (tests/support/share_holder_win32.cpp).
#pragma once

#include <windows.h>

#include <string>

#include "windows_text.h"

namespace mapfix_test {

// Another program holding the file open: started, given the file, and
// ended when the object goes.
class TShareHolder {
 public:
  TShareHolder(const std::string& path, const std::string& access, const std::string& share) {
    // Both pipes start out inheritable so the child can use its ends; the two ends kept here are
    // then made non-inheritable. If the child inherited the write end of its own input, closing
    // input_ would never give it an end of file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr;
    HANDLE child_out = nullptr;
    if (::CreatePipe(&child_in, &input_, &inherit, 0) == 0 ||
        ::CreatePipe(&output_, &child_out, &inherit, 0) == 0) {
      return;
    }
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    // Kept in a mutable string because CreateProcessW may write into the command line it is given.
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
    // A failed start leaves the report empty, so a test comparing it with "ready" fails.
    if (ok == 0) return;
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
    // Blocks until a whole line has come. The child's pipe ends are already closed here, so a
    // child that dies early ends the loop through a failed read instead of hanging it.
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(output_, &c, 1, &got, nullptr) != 0 && got == 1 && c != '\n') report_ += c;
  }
  // Closing the input first gives the child its end of file; it then has 10 seconds to exit before
  // it is terminated.
  ~TShareHolder() {
    if (input_ != nullptr) ::CloseHandle(input_);
    if (process_ != nullptr) {
      if (::WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) ::TerminateProcess(process_, 1);
      ::CloseHandle(process_);
    }
    if (output_ != nullptr) ::CloseHandle(output_);
  }
  // A copy would close the same handles twice.
  TShareHolder(const TShareHolder&) = delete;
  TShareHolder& operator=(const TShareHolder&) = delete;

  // "ready" once the file is held.
  [[nodiscard]] const std::string& Report() const { return report_; }

 private:
  // Null marks a handle that was never opened, which the destructor skips.
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE process_ = nullptr;
  std::string report_;
};

}  // namespace mapfix_test
