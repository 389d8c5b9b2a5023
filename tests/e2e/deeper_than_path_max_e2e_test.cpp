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

// The working directory lies deeper than PATH_MAX: the file is named
// relative to it, as cat would be given it.
class DeeperThanPathMax : public ::testing::TestWithParam<bool> {};

TEST_P(DeeperThanPathMax, IsRewrittenByARelativeName) {
  const TStateHome state;
  TScratchDir scratch;
  const TDeepDirectory deep(scratch, 2 * PATH_MAX);
  WriteAt(deep.Fd(), "map", kOld);
  if (GetParam()) {
    ASSERT_EQ(::linkat(deep.Fd(), "map", deep.Fd(), "other", 0), 0);
  }
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::fchdir(deep.Fd()), 0);  // the run starts here
  const TRunResult result = RunMapfix({"-m", "map"});
  ASSERT_EQ(::fchdir(here), 0);
  ::close(here);
  EXPECT_TRUE(Succeeded(result));
  EXPECT_EQ(ReadAt(deep.Fd(), "map"), kNew);
}

INSTANTIATE_TEST_SUITE_P(Roads, DeeperThanPathMax, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "InPlace" : "NewFile");
                         });

}  // namespace
}  // namespace mapfix_test
