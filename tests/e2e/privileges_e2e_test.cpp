// What a write takes away from a file, given back by the rewrite on both
// roads: the set-user-ID and set-group-ID bits (which the system clears
// when a file is written by someone without the privilege to keep them),
// and a file capability (cleared on every write, even root's).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <tuple>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "nobody_posix.h"
#include "small_map.h"

namespace mapfix_test {
namespace {

struct TModeCase {
  const char* name;
  mode_t mode;
  bool as_owner;  // run by the file's owner, an ordinary user; else by root
};

void PrintTo(const TModeCase& c, std::ostream* out) { *out << c.name; }

class ModeClearedByAWrite : public ::testing::TestWithParam<std::tuple<TModeCase, bool>> {};

TEST_P(ModeClearedByAWrite, IsGivenBack) {
  const auto& [c, in_place] = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run mapfix as another user";
  TScratchDir scratch;
  const std::string path = scratch.File("tool");
  WriteFileBytes(path, kOld);
  TRunOptions options;
  if (c.as_owner) {
    ASSERT_EQ(::chown(scratch.Path().c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
    options.user = kNobody;
    options.group = kNogroup;
  }
  if (in_place) {
    ASSERT_EQ(::link(path.c_str(), scratch.File("other").c_str()), 0);
  }
  ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path}, options)));
  EXPECT_EQ(ReadFileBytes(path), kNew);
  EXPECT_EQ(StatusOf(path).st_mode & 07777, c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeClearedByAWrite,
    ::testing::Combine(::testing::Values(TModeCase{"SetUserAndGroupIdAsRoot", 06755, false},
                                         TModeCase{"SetUserIdAsTheOwner", 04755, true},
                                         TModeCase{"SetGroupIdAsTheOwner", 02750, true}),
                       ::testing::Bool()),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "InPlace" : "");
    });

}  // namespace
}  // namespace mapfix_test
