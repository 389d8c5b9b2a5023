// Giving a new file the identity of the file it replaces, where a file
// system refuses part of it: a refusal is forgiven only where the new file
// already has what it could not be given, since only then is nothing lost
// (fusefat keeps no owners or modes, ntfs-3g no inode flags). Any other
// failure keeps the file from a new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "failing_system_calls.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/identity/file_identity_linux.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "nobody_posix.h"

namespace mapfix_test {
namespace {

using fw::TSystemCall;

struct TIdentityCase {
  const char* name;
  TFault fault;
  mode_t new_file_mode;   // the new file's mode before it is given one
  bool new_file_nobodys;  // the new file belongs to nobody (needs root)
  bool given;             // the identity counts as given
};

void PrintTo(const TIdentityCase& c, std::ostream* out) { *out << c.name; }

constexpr mode_t kMode = 0640;
using enum TSystemCall;
using enum TSubject;

class Identity : public ::testing::TestWithParam<TIdentityCase> {};

TEST_P(Identity, IsGivenOnlyWhereNothingIsLost) {
  const TIdentityCase& c = GetParam();
  if (c.new_file_nobodys && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TScratchDir scratch;
  const int from_fd = ::open(scratch.File("old").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kMode);
  const int to_fd = ::open(scratch.File("new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(from_fd, 0);
  ASSERT_GE(to_fd, 0);
  ASSERT_EQ(::fchmod(from_fd, kMode), 0);  // whatever the umask
  ASSERT_EQ(::fchmod(to_fd, c.new_file_mode), 0);
  if (c.new_file_nobodys) {
    ASSERT_EQ(::fchown(to_fd, kNobody, kNogroup), 0);
  }
  struct stat from {};
  ASSERT_EQ(::fstat(from_fd, &from), 0);

  TFailingSystemCalls calls(c.fault);
  calls.Watch(scratch.File("old"));
  const fw::TFileSystem files(calls, "mapfix");
  const fw::TStatus given = fw::CopyIdentity(files, from_fd, from, to_fd);
  EXPECT_TRUE(calls.Struck());
  EXPECT_EQ(static_cast<bool>(given), c.given);
  if (!given) {
    EXPECT_EQ(given.Failure().reason.value(), c.fault.error);
  }
  ::close(from_fd);
  ::close(to_fd);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, Identity,
    ::testing::Values(
        TIdentityCase{"NoOwnersHere", On(kBeside, kFchown, 1, ENOSYS), 0600, false, true},
        TIdentityCase{"OwnerRefusedButHeld", On(kBeside, kFchown, 1, EPERM), 0600, false, true},
        TIdentityCase{"OwnerRefused", On(kBeside, kFchown, 1, EPERM), 0600, true, false},
        TIdentityCase{"NoOwnersHereButAnother", On(kBeside, kFchown, 1, ENOSYS), 0600, true, false},
        TIdentityCase{"OwnerNotGiven", On(kBeside, kFchown, 1, EIO), 0600, false, false},
        TIdentityCase{"NoModesHereButTheSame", On(kBeside, kFchmod, 1, ENOSYS), kMode, false, true},
        TIdentityCase{"NoModesHere", On(kBeside, kFchmod, 1, ENOSYS), 0600, false, false},
        TIdentityCase{"ModeRefused", On(kBeside, kFchmod, 1, EPERM), 0600, false, false},
        // The flags of the old file, then of the new one.
        TIdentityCase{"NoFlagsHere", On(kTheFile, kIoctl, 1, EINVAL), 0600, false, true},
        TIdentityCase{"NoFlagsOnTheNewFile", On(kBeside, kIoctl, 1, EINVAL), 0600, false, true},
        TIdentityCase{"FlagsNotRead", On(kTheFile, kIoctl, 1, EIO), 0600, false, false}),
    [](const ::testing::TestParamInfo<TIdentityCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace mapfix_test
