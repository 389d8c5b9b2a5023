#include <windows.h>

#include <shellapi.h>

#include <string>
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
  std::vector<std::string> bytes;
  std::vector<const char*> pointers;
  bytes.reserve(arguments.size());
  pointers.reserve(arguments.size());
  for (const std::wstring& argument : arguments) bytes.push_back(AnsiText(argument));
  for (const std::string& argument : bytes) pointers.push_back(argument.c_str());
  SetArgumentVector(static_cast<int>(pointers.size()), pointers.data());
  RememberWideArguments(std::move(arguments));
}

}  // namespace fw
