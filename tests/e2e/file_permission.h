// The map that every test of a file that may not be written tries to rewrite.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "nobody_posix.h"
#include "state_home.h"
#include "tmpfs_mount.h"

namespace mapfix_test {

const std::string kOld =
    "A\x1b"
    "B\nC";

}  // namespace mapfix_test
