/*
 * Pairs errno with the kind, so call it before errno changes.
 */
#include <cerrno>

#include "maprewrite/file_layer/sys/file_result.h"

namespace fw {

TFailure SystemFailure(TFailureKind kind) { return {kind, {errno, std::generic_category()}}; }

}  // namespace fw
