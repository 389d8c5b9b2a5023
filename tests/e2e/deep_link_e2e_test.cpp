// A name deeper than one call takes, ending in a symbolic link: the caller's
// own is followed on both roads, nobody's to root's file refused with the open
// error, the file left as it was. The error line is cut at 255 bytes, as
// every error line is, so only its start is compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file_error_display.h"
#include "long_path.h"
#include "mapfix_runner.h"
#include "nobody_posix.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

class DeepLink : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(DeepLink, IsFollowedOnlyToItsOwnersFile) {
  const auto& [nobodys, in_place] = GetParam();
  if (nobodys && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to nobody";
  const TStateHome state;
  TScratchDir scratch;
  const TDeepDirectory deep(scratch, 2 * PATH_MAX);
  WriteAt(deep.Fd(), "map", kOld);
  if (in_place) {
    ASSERT_EQ(::linkat(deep.Fd(), "map", deep.Fd(), "other", 0), 0);
  }
  ASSERT_EQ(::symlinkat("map", deep.Fd(), "link"), 0);
  if (nobodys) {
    ASSERT_EQ(::fchownat(deep.Fd(), "link", kNobody, kNogroup, AT_SYMLINK_NOFOLLOW), 0);
  }
  const TRunResult result = RunMapfix({"-m", deep.Path() + "/link"});
  if (nobodys) {
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    const std::string shown = ": EFOpenError:\nUnable to open file \"";
    EXPECT_TRUE(result.out.starts_with("Exception at ")) << result.out.substr(0, 80);
    EXPECT_EQ(result.out.substr(21, shown.size()), shown);
    EXPECT_EQ(ReadAt(deep.Fd(), "map"), kOld);
  } else {
    EXPECT_TRUE(Succeeded(result));
    EXPECT_EQ(ReadAt(deep.Fd(), "map"), kNew);
  }
  struct stat link {};
  ASSERT_EQ(::fstatat(deep.Fd(), "link", &link, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Links, DeepLink, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param) ? "Nobodys" : "Callers") +
                                  (std::get<1>(param.param) ? "InPlace" : "NewFile");
                         });

}  // namespace
}  // namespace mapfix_test
