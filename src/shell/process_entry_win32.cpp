#include <windows.h>

#include <shellapi.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/caught_error.h"
#include "shell/native_names.h"
#include "shell/process.h"
#include "shell/process_entry.h"

namespace fw {

void PrepareProcess() {
  // A failing disk or a missing drive is an error to show, not a dialog box
  // that waits for someone to click it.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  InstallAllocationFailureRecorder();
  PrepareRaiseRecords();
}

void TakeArgumentVector(int argc, const char* const* argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    SetArgumentVector(argc, argv);
    return;
  }
  std::vector<std::wstring> arguments(wide, wide + count);
  ::LocalFree(static_cast<HLOCAL>(wide));
  // The program shows each argument in the ANSI code page; its wide text
  // stays beside it, for a name the code page cannot hold.
  std::vector<std::string> bytes;
  bytes.reserve(arguments.size());
  for (const std::wstring& argument : arguments) bytes.push_back(AnsiText(argument));
  SetArgumentVector(std::move(bytes), std::move(arguments));
}

}  // namespace fw
