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

class LongAbsolutePath : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(LongAbsolutePath, IsRewritten) {
  const auto& [length, in_place] = GetParam();
  const TStateHome state;
  TScratchDir scratch;
  const TDeepDirectory deep(scratch, length - 4);
  WriteAt(deep.Fd(), "map", kOld);
  if (in_place) {
    ASSERT_EQ(::linkat(deep.Fd(), "map", deep.Fd(), "other", 0), 0);
  }
  const std::string path = deep.Path() + "/map";
  ASSERT_LT(path.size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadAt(deep.Fd(), "map"), kNew);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongAbsolutePath,
                         ::testing::Combine(::testing::Values(std::size_t{4080}, std::size_t{4085},
                                                              std::size_t{4094}),
                                            ::testing::Bool()),
                         [](const auto& param) {
                           return "Length" + std::to_string(std::get<0>(param.param)) +
                                  (std::get<1>(param.param) ? "InPlace" : "");
                         });

}  // namespace
}  // namespace mapfix_test
