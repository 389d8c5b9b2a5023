// An inode flag that binds root too (immutable, append only): the file
// fails with the create error and stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "file_permission.h"
#include "mapfix_runner.h"
#include "state_home.h"
#include "tmpfs_mount.h"

namespace mapfix_test {
namespace {

// Sets or clears an inode flag such as FS_IMMUTABLE_FL; false when the file
// system has no such flags.
bool SetInodeFlag(const std::string& path, int flag, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | flag) : (flags & ~flag);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

struct TFlagCase {
  const char* name;
  int flag;
};

void PrintTo(const TFlagCase& c, std::ostream* out) { *out << c.name; }

class InodeFlag : public ::testing::TestWithParam<TFlagCase> {};

TEST_P(InodeFlag, FileThatMayNotBeRewrittenStaysUnchanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set inode flags";
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  if (!SetInodeFlag(path, GetParam().flag, true)) GTEST_SKIP() << "no inode flags here";
  const TRunResult result = RunMapfix({"-m", path});
  SetInodeFlag(path, GetParam().flag, false);
  EXPECT_TRUE(ShowsFileError(result, "EFCreateError", CreateMessage(path)));
  EXPECT_EQ(ReadFileBytes(path), kOld);
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

INSTANTIATE_TEST_SUITE_P(Flags, InodeFlag,
                         ::testing::Values(TFlagCase{"Immutable", FS_IMMUTABLE_FL},
                                           TFlagCase{"AppendOnly", FS_APPEND_FL}),
                         [](const ::testing::TestParamInfo<TFlagCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace mapfix_test
