// The inode flags a file's owner may set with chattr (no dump, no atime
// update, compression, no copy-on-write, synchronous, secure deletion,
// undeletable, no tail merging) are the file's as its mode is:
// the new file that takes its place has the same, no more and no fewer,
// also when the rewrite runs as an ordinary user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "file_error_display.h"
#include "inode_flags.h"
#include "mapfix_runner.h"

namespace mapfix_test {
namespace {

// A new file takes flags from its directory; the file it replaces did not
// have them, so neither may its replacement.
TEST(InheritedFlag, IsNotAddedToTheFile) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  if (!AddFlag(scratch.Path(), FS_NODUMP_FL)) GTEST_SKIP() << "no inode flags here";
  const std::string probe = scratch.File("probe");
  WriteFileBytes(probe, "");
  const std::optional<int> inherited = FlagsOf(probe);
  ::unlink(probe.c_str());
  if (!inherited || (*inherited & FS_NODUMP_FL) == 0) {
    GTEST_SKIP() << "this file system passes no flags on to new files";
  }
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadFileBytes(path), kNew);
  EXPECT_EQ(FlagsOf(path).value_or(0) & FS_NODUMP_FL, 0);
}

}  // namespace
}  // namespace mapfix_test
