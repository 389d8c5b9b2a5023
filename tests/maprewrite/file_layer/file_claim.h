// What the tests of the claim on a file share: the content before and after,
// a save's outcome, and the fixture that makes the file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "failing_system_calls.h"
#include "file_error_display.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"
#include "maprewrite/line_list/string_list.h"

namespace mapfix_test {

const std::string kOld = "first\x1bline\nsecond line\n\nlast";
const std::string kNew = "first\x1bline\r\nsecond line\r\n\r\nlast\r\n";

inline void Append(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The class of the error the save raised, or "" when it succeeded.
inline std::string SaveOutcome(const fw::TFileSystem& files, fw::TStringList& lines,
                               const std::string& path) {
  try {
    lines.SaveFile(files, path);
  } catch (const fw::Exception& error) {
    EXPECT_EQ(error.Message(), CreateMessage(path));
    return std::string(error.ClassName());
  }
  return "";
}

class Claim : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(path_, kOld); }

  TScratchDir scratch_;
  std::string path_ = scratch_.File("map");
  // The system's own calls, and no state folder unless a test names one.
  fw::TFileSystem files_{fw::SystemsOwnCalls(), ""};
};

}  // namespace mapfix_test
