// A rewritten file keeps its owner, group and mode bits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "small_map.h"

namespace mapfix_test {
namespace {

struct TModeCase {
  mode_t mode;
  bool owned_by_nobody;
};

void PrintTo(const TModeCase& c, std::ostream* out) {
  *out << std::oct << c.mode << (c.owned_by_nobody ? " owned by nobody" : "");
}

class KeptMode : public ::testing::TestWithParam<TModeCase> {};

TEST_P(KeptMode, OwnerGroupAndModeBitsSurvive) {
  const TModeCase c = GetParam();
  // Only a privileged process can give a file to another user, so those cases are skipped before
  // anything is created.
  if (c.owned_by_nobody && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files away";
  }
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  if (c.owned_by_nobody) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  // The mode is set after the owner because chown can clear the set-user-ID and set-group-ID bits:
  // in the other order 04755 could be down to 0755 before the run begins.
  ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
  const struct stat before = StatusOf(path);

  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  const struct stat after = StatusOf(path);
  EXPECT_EQ(ReadFileBytes(path), kNew);
  // st_mode holds the file type too, so this covers more than the permission bits; std::oct makes
  // a failure show the mode as the cases write it.
  EXPECT_EQ(after.st_mode, before.st_mode) << std::oct << after.st_mode;
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  // By a new file, the road that a kill cannot spoil.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KeptMode,
    ::testing::Values(TModeCase{0640, false}, TModeCase{0604, false}, TModeCase{0755, true},
                      TModeCase{0640, true}, TModeCase{02750, true}, TModeCase{04755, true},
                      TModeCase{06711, true}),
    [](const auto& test) {
      // Four octal digits and the terminator fit in eight bytes: 0640 gives Mode0640 and 02750
      // gives Mode2750OwnedByNobody. The suffix also keeps the two 0640 cases apart, since names
      // within a suite must be unique.
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(test.param.mode));
      return std::string("Mode") + octal + (test.param.owned_by_nobody ? "OwnedByNobody" : "");
    });

}  // namespace
}  // namespace mapfix_test
