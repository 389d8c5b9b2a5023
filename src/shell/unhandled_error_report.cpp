/*
 * Writes the last-chance report to standard error: a heading with the raise address, the error's
 * description, that address again, the callers and an empty line.
 */
#include "shell/unhandled_error_report.h"

#include <string>

#include "shell/console.h"
#include "shell/error_display.h"

namespace fw {
namespace {

std::string ErrorLine(const TObject* error) {
  if (error == nullptr) return "Exception object is not a valid class.";
  std::string line;
  // Message belongs to the Exception family; for another TObject only the class name can be given.
  if (const auto* exception = dynamic_cast<const Exception*>(error)) {
    line += exception->ClassName();
    line += ": ";
    line += exception->Message();
  } else {
    line += "Exception object ";
    line += error->ClassName();
    line += " is not of class Exception.";
  }
  return line;
}

}  // namespace

void ReportUnhandledError(const TObject* error, const TRaiseRecord& record) {
  // This runs inside RunProcess's catch handler, so an exception escaping here would keep
  // kUnhandledErrorStatus from being returned.
  try {
    WriteConsoleLine(kStandardError,
                     "An unhandled exception occurred at $" + HexAddress(record.address) + ":");
    WriteConsoleLine(kStandardError, ErrorLine(error));
    WriteConsoleLine(kStandardError, "  $" + HexAddress(record.address));
    for (std::size_t i = 0; i < record.return_count; ++i) {
      WriteConsoleLine(kStandardError, "  $" + HexAddress(record.return_addresses[i]));
    }
    WriteConsoleLine(kStandardError, "");
  } catch (...) {  // NOLINT(bugprone-empty-catch): standard error is gone too
  }
}

}  // namespace fw
