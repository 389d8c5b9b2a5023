// The last-chance report for an error that no handler took: written to
// standard error, after which the process ends with kUnhandledErrorStatus.
#pragma once

#include "shell/error_classes.h"

namespace fw {

inline constexpr int kUnhandledErrorStatus = 217;

// error may be null when no object was thrown. Stops at the first line that
// cannot be written: there is nowhere left to report to.
void ReportUnhandledError(const TObject* error, const TRaiseRecord& record);

}  // namespace fw
