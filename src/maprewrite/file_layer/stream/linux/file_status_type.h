// What the Linux file layer keeps of an open file: its status as the
// system gives it.
#pragma once

#include <sys/stat.h>

namespace fw {

using TFileStatus = struct stat;

}  // namespace fw
