// Names as long as the system takes, and deeper than it takes in one call:
// a file that cat can read and echo >> can write, mapfix rewrites, on both
// roads; where the system itself refuses a name, the open error shows.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file_error_display.h"
#include "long_path.h"
#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

// Names the system refuses: a component longer than any file name, and a
// path longer than one call takes. The error line is cut at 255 bytes, as
// every error line is, so only its start is compared.
TEST(RefusedName, ShowsTheOpenError) {
  TScratchDir scratch;
  for (const std::string& name : {scratch.File(std::string(NAME_MAX + 1, 'n')),
                                  scratch.Path() + std::string(PATH_MAX, '/') + "map"}) {
    const TRunResult result = RunMapfix({"-m", name});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    const std::string shown = ": EFOpenError:\nUnable to open file \"";
    EXPECT_TRUE(result.out.starts_with("Exception at ")) << result.out.substr(0, 80);
    EXPECT_EQ(result.out.substr(21, shown.size()), shown);
  }
}

}  // namespace
}  // namespace mapfix_test
