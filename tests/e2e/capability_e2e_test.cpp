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

class CapabilityClearedByAWrite : public ::testing::TestWithParam<bool> {};

TEST_P(CapabilityClearedByAWrite, IsGivenBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file a capability";
  TScratchDir scratch;
  const std::string path = scratch.File("tool");
  WriteFileBytes(path, kOld);
  if (GetParam()) {
    ASSERT_EQ(::link(path.c_str(), scratch.File("other").c_str()), 0);
  }
  // cap_net_bind_service+ep, as setcap writes it (revision 2).
  const unsigned char capability[20] = {0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  if (::setxattr(path.c_str(), "security.capability", capability, sizeof capability, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no file capabilities";
  }
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadFileBytes(path), kNew);
  unsigned char kept[32] = {};
  ASSERT_EQ(::getxattr(path.c_str(), "security.capability", kept, sizeof kept),
            static_cast<ssize_t>(sizeof capability));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept), sizeof capability),
            std::string(reinterpret_cast<const char*>(capability), sizeof capability));
}

INSTANTIATE_TEST_SUITE_P(Roads, CapabilityClearedByAWrite, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "InPlace" : "NewFile");
                         });

}  // namespace
}  // namespace mapfix_test
