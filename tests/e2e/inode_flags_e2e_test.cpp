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
#include "mapfix_runner.h"

namespace mapfix_test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const std::string kOld = "one\x1b\ntwo";
const std::string kNew = "one,\r\ntwo\r\n";

// The file's flags, or none where the file system keeps none.
std::optional<int> FlagsOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return ok ? std::optional<int>(flags) : std::nullopt;
}

bool AddFlag(const std::string& path, int flag) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags |= flag;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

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
