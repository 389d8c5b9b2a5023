// What the tests of the Windows file layer share: the content before and
// after, and a rewrite with a given set of calls.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cmdline/my_application.h"
#include "file_error_display.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/file_replacement.h"
#include "maprewrite/file_layer/rewrite_journal.h"
#include "maprewrite/file_layer/state_folder.h"
#include "maprewrite/file_layer/system_calls_win32.h"
#include "maprewrite/file_layer/windows_files.h"
#include "maprewrite/line_list/string_list.h"
#include "shell/error_classes.h"
#include "windows_text.h"

namespace fw {

using mapfix_test::ReadFileBytes;
using mapfix_test::TScratchDir;
using mapfix_test::WriteFileBytes;

const std::string kOld =
    "A\x1b"
    "B\nC";
const std::string kNew = "A,B\r\nC\r\n";

}  // namespace fw
