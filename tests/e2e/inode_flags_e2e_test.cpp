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

struct TFlagCase {
  const char* name;
  int flag;
};

void PrintTo(const TFlagCase& c, std::ostream* out) { *out << c.name; }

class KeptFlag : public ::testing::TestWithParam<std::tuple<TFlagCase, bool>> {};

TEST_P(KeptFlag, SurvivesTheRewrite) {
  const auto& [c, as_nobody] = GetParam();
  if (as_nobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to run mapfix as another user";
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kOld);
  TRunOptions options;
  if (as_nobody) {
    ASSERT_EQ(::chown(scratch.Path().c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
    options.user = kNobody;
    options.group = kNogroup;
  }
  if (!AddFlag(path, c.flag)) {
    GTEST_SKIP() << "this file system keeps no " << c.name << " flag (chattr fails)";
  }
  const ino_t inode = StatusOf(path).st_ino;
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path}, options)));
  EXPECT_EQ(ReadFileBytes(path), kNew);
  const std::optional<int> flags = FlagsOf(path);
  ASSERT_TRUE(flags.has_value());
  EXPECT_NE(*flags & c.flag, 0) << std::hex << *flags;
  EXPECT_NE(StatusOf(path).st_ino, inode);  // by a new file
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

INSTANTIATE_TEST_SUITE_P(
    Flags, KeptFlag,
    ::testing::Combine(::testing::Values(TFlagCase{"NoDump", FS_NODUMP_FL},
                                         TFlagCase{"NoAtime", FS_NOATIME_FL},
                                         TFlagCase{"Compressed", FS_COMPR_FL},
                                         TFlagCase{"NoCopyOnWrite", FS_NOCOW_FL},
                                         TFlagCase{"Synchronous", FS_SYNC_FL},
                                         TFlagCase{"SecureDeletion", FS_SECRM_FL},
                                         TFlagCase{"Undeletable", FS_UNRM_FL},
                                         TFlagCase{"NoTailMerging", FS_NOTAIL_FL}),
                       ::testing::Bool()),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "AsAnOrdinaryUser" : "");
    });

}  // namespace
}  // namespace mapfix_test
