#include "cmdline/my_application.h"

#include "maprewrite/file_layer/state_folder.h"
#include "shell/console.h"

namespace mapfix {
namespace {

constexpr char kEscape = 27;
constexpr char kComma = 44;

}  // namespace

TMyApplication::TMyApplication() : fw::TCustomApplication(nullptr) {
  SetStopOnError(true);
  // A shown error must end with a failure status, so that scripts can tell.
  SetErrorExitCode(1);
  // Names the folder where an in-place rewrite keeps its journal, and the
  // extended attributes it marks files with (user.mapfix.*).
  fw::SetStateFolderName("mapfix");
}

void TMyApplication::Step() {
  const std::string error_text = ValidateOptions("hm:", "help map:", false);
  if (!error_text.empty()) {
    const fw::Exception error(error_text);  // shown, never raised
    ShowError(error);
    StopWithCode(ErrorExitCode());
  } else if (OptionPresent('h', "help")) {
    PrintUsage();
    Stop();
  } else if (OptionPresent('m', "map")) {
    RewriteMapFile(OptionFileName('m', "map"), kEscape, kComma);
    Stop();
  } else {
    Stop();
  }
}

void TMyApplication::PrintUsage() {
  fw::WriteConsoleLine(fw::kStandardOutput, "Usage: -h or --help");
  fw::WriteConsoleLine(fw::kStandardOutput, "Usage: -m <value> or --map=<value>");
}

}  // namespace mapfix
