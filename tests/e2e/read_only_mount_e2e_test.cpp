// A file on a read-only mount, which binds root too, stays as it was.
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

TEST(ReadOnlyMount, FileStaysUnchanged) {
  TScratchDir scratch;
  const std::string mount_point = scratch.File("disk");
  ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
  // Declared after scratch, so it is destroyed first, while the directory it is mounted on still
  // exists.
  TTmpfsMount disk(mount_point, 1 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const std::string path = mount_point + "/data.map";
  WriteFileBytes(path, kOld);
  // The map has to be written before this step, since afterwards the mount refuses the test's own
  // writes too.
  ASSERT_TRUE(disk.MakeReadOnly());
  // A read-only mount still lets the file be read, so the expected error is the create one, not
  // EFOpenError.
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path}), "EFCreateError", CreateMessage(path)));
  EXPECT_EQ(ReadFileBytes(path), kOld);
}

}  // namespace
}  // namespace mapfix_test
