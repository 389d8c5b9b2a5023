/*
 * Pairs GetLastError's code with the kind, before another call replaces it.
 */
#include <windows.h>

#include "maprewrite/file_layer/sys/file_result.h"

namespace fw {

TFailure SystemFailure(TFailureKind kind) {
  return {kind, {static_cast<int>(::GetLastError()), std::system_category()}};
}

}  // namespace fw
