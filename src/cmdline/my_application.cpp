/*
 * Validates the command line, then runs one branch: the error, the help text or the rewrite. Help
 * is tested before the map option, so it wins when both are given.
 */
#include "cmdline/my_application.h"

#include "shell/console.h"

namespace mapfix {
namespace {

constexpr char kEscape = 27;
constexpr char kComma = 44;
constexpr const char* kStateFolderName = "mapfix";

}  // namespace

TMyApplication::TMyApplication() : TMyApplication(fw::SystemsOwnCalls()) {}

TMyApplication::TMyApplication(fw::TSystemCalls& calls)
    : fw::TCustomApplication(nullptr), files_(calls, kStateFolderName) {
  SetStopOnError(true);
  // A shown error must end with a failure status, so that scripts can tell.
  SetErrorExitCode(1);
}

void TMyApplication::Step() {
  // "h" takes no value and "m:" requires one; false ends validation at the first fault.
  const std::string error_text = ValidateOptions("hm:", "help map:", false);
  if (!error_text.empty()) {
    const fw::Exception error(error_text);  // shown, never raised
    ShowError(error);
    StopWithCode(ErrorExitCode());
  } else if (OptionPresent('h', "help")) {
    PrintUsage();
    Stop();
  } else if (OptionPresent('m', "map")) {
    // Validation accepts "--map=" with nothing after the equals sign, so a present option can
    // still carry an empty value.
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
