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

// Rewrites the file with the given calls in force; the class name of the
// error it raised, or "" when it succeeded.
inline std::string RewriteWith(TSystemCalls& calls, const std::string& path) {
  try {
    mapfix::TMyApplication application(calls);
    application.RewriteMapFile(path, 27, 44);
  } catch (const Exception& error) {
    return std::string(error.ClassName());
  }
  return "";
}

}  // namespace fw
