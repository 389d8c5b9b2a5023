// Where the name has links of the caller's own, the resolver's walk goes
// where the kernel goes: the same file opened, or the same reason it could
// not be; with openat2 and, as on a kernel without it, with no link-free
// open at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "calls_in_turn.h"
#include "failing_system_calls.h"
#include "file_claim.h"
#include "mapfix_runner.h"
#include "maprewrite/file_layer/stream/name_resolution_posix.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"
#include "maprewrite/line_list/string_list.h"
#include "nobody_posix.h"

namespace mapfix_test {
namespace {

// A kernel that has no openat2, or a filter in front of it that refuses it.
class TWithoutOpenat2 : public fw::TSystemCalls {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    if ((flags & fw::kOpenNoLinks) != 0) return Refuse();
    return TSystemCalls::Open(path, flags, mode);
  }
  int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) override {
    if ((flags & fw::kOpenNoLinks) != 0) return Refuse();
    return TSystemCalls::OpenAt(dir_fd, path, flags, mode);
  }

 private:
  static int Refuse() {
    errno = ENOSYS;
    return -1;
  }
};

// A file's identity, or the reason there is none.
struct TReached {
  dev_t device = 0;
  ino_t inode = 0;
  int error = 0;
  bool operator==(const TReached&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TReached& reached) {
  if (reached.error != 0) return out << "error " << reached.error;
  return out << "inode " << reached.inode;
}

TReached Identity(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {0, 0, errno};
  return {status.st_dev, status.st_ino, 0};
}

TReached ByTheKernel(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {0, 0, errno};
  const TReached reached = Identity(fd);
  ::close(fd);
  return reached;
}

TReached ByTheResolver(fw::TSystemCalls& calls, const std::string& path) {
  const fw::TResult<fw::TFileHandle> opened =
      fw::OpenPath(calls, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!opened) return {0, 0, opened.Failure().reason.value()};
  return Identity(opened->Fd());
}

// What ResolveName names: the entry in the directory it holds.
TReached ResolvedBy(fw::TSystemCalls& calls, const std::string& path) {
  const fw::TResult<fw::TResolvedName> resolved = fw::ResolveName(calls, path);
  if (!resolved) return {0, 0, resolved.Failure().reason.value()};
  struct stat status {};
  if (::fstatat(resolved->directory.Fd(), resolved->base.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return {0, 0, errno};
  }
  return {status.st_dev, status.st_ino, 0};
}

struct TNameCase {
  const char* name;
  const char* path;  // below the scratch directory
};

void PrintTo(const TNameCase& c, std::ostream* out) { *out << c.name; }

// A file, its directories, and links of the caller's to them.
class LinkedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string top = scratch_.Path();
    ASSERT_EQ(::mkdir((top + "/dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((top + "/dir/sub").c_str(), 0755), 0);
    WriteFileBytes(top + "/dir/f", "map");
    WriteFileBytes(top + "/dir/sub/g", "map");
    for (const auto& [link, target] :
         std::initializer_list<std::pair<std::string, std::string>>{{"abs", top + "/dir/f"},
                                                                    {"rel", "dir/f"},
                                                                    {"dir/up", "../dir/f"},
                                                                    {"dir/sub/upup", "../../rel"},
                                                                    {"todir", "dir"},
                                                                    {"todir_slash", "dir/"},
                                                                    {"tosub", "dir/sub"},
                                                                    {"chain", "rel"},
                                                                    {"loop1", "loop2"},
                                                                    {"loop2", "loop1"},
                                                                    {"dangling", "nowhere"},
                                                                    {"file_as_dir", "dir/f/"},
                                                                    {"root", "/"}}) {
      ASSERT_EQ(::symlink(target.c_str(), (top + "/" + link).c_str()), 0) << link;
    }
  }

  TScratchDir scratch_;
};

class NameResolution : public LinkedNames,
                       public ::testing::WithParamInterface<std::tuple<TNameCase, bool>> {};

TEST_P(NameResolution, GoesWhereTheKernelGoes) {
  const auto& [c, has_openat2] = GetParam();
  TWithoutOpenat2 without;
  fw::TSystemCalls& calls = has_openat2 ? fw::SystemsOwnCalls() : without;
  const std::string path = scratch_.Path() + "/" + c.path;
  const TReached kernel = ByTheKernel(path);
  EXPECT_EQ(ByTheResolver(calls, path), kernel);
  // A name that the kernel opens as a file is resolved to its entry.
  struct stat status {};
  if (kernel.error == 0 && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    EXPECT_EQ(ResolvedBy(calls, path), kernel);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameResolution,
    ::testing::Combine(
        ::testing::Values(
            TNameCase{"NoLink", "dir/f"}, TNameCase{"Missing", "dir/none"},
            TNameCase{"Absolute", "abs"}, TNameCase{"Relative", "rel"}, TNameCase{"Up", "dir/up"},
            TNameCase{"UpTwiceToALink", "dir/sub/upup"}, TNameCase{"Chain", "chain"},
            TNameCase{"DirectoryLink", "todir/f"},
            TNameCase{"DirectoryLinkWithSlash", "todir_slash/f"},
            TNameCase{"UpFromALinkedDirectory", "tosub/../f"},
            TNameCase{"DotsAndSlashes", "./todir//./f"}, TNameCase{"ThroughRoot", "root/dev/null"},
            TNameCase{"Loop", "loop1"}, TNameCase{"Dangling", "dangling"},
            TNameCase{"AFileAsADirectory", "file_as_dir"},
            TNameCase{"TrailingSlashOnAFile", "rel/"}, TNameCase{"ADirectory", "todir"},
            TNameCase{"ADirectoryWithSlash", "todir/"}, TNameCase{"ThroughAFile", "rel/f"}),
        ::testing::Bool()),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "" : "WithoutOpenat2");
    });

// Whichever single call of the walk fails, the open fails or reaches the
// file the kernel reaches; through nobody's link to root's file it always
// fails. A failure is never a way around the owner's check.
TEST_F(LinkedNames, EveryFailingCallOfTheWalkIsAFailure) {
  const std::string top = scratch_.Path();
  std::vector<std::pair<std::string, bool>> names = {{top + "/chain", false},
                                                     {top + "/tosub/../f", false}};
  if (::geteuid() == 0) {
    ASSERT_EQ(::symlink((top + "/dir/f").c_str(), (top + "/nobodys").c_str()), 0);
    ASSERT_EQ(::lchown((top + "/nobodys").c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::symlink("dir", (top + "/nobodys_dir").c_str()), 0);
    ASSERT_EQ(::lchown((top + "/nobodys_dir").c_str(), kNobody, kNogroup), 0);
    names.insert(names.end(), {{top + "/nobodys", true}, {top + "/nobodys_dir/f", true}});
  }
  for (const auto& [path, refused] : names) {
    const TReached kernel = ByTheKernel(path);
    TFailingSystemCalls calls;
    EXPECT_EQ(ByTheResolver(calls, path).error != 0, refused) << path;
    const std::vector<fw::TSystemCall> log = calls.Log();
    SCOPED_TRACE(path);
    const bool walk_refused = refused;  // a lambda may not capture a binding
    const std::string& name = path;
    ForEachCallInTurn(log, [&](const TCallInTurn<fw::TSystemCall>& turn) {
      calls.Restart(TFault{turn.call, turn.nth, EIO});
      const TReached reached = ByTheResolver(calls, name);
      if (walk_refused || reached.error != 0) {
        EXPECT_NE(reached.error, 0);
      } else {
        EXPECT_EQ(reached, kernel);
      }
      return calls.Struck();
    });
  }
}

// A new file is made where another user's directory link leads only when
// that user owns the directory it is made in.
class NewFileThroughALink : public ::testing::TestWithParam<bool> {};

TEST_P(NewFileThroughALink, IsMadeOnlyInTheLinkOwnersDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to nobody";
  const bool nobodys_directory = GetParam();
  TScratchDir scratch;
  const std::string directory = scratch.File("directory");
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  if (nobodys_directory) {
    ASSERT_EQ(::chown(directory.c_str(), kNobody, kNogroup), 0);
  }
  const std::string link = scratch.File("link");
  ASSERT_EQ(::symlink(directory.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), kNobody, kNogroup), 0);
  const fw::TFileSystem files(fw::SystemsOwnCalls(), "");
  fw::TStringList lines;
  lines.SetText(kNew);
  EXPECT_EQ(SaveOutcome(files, lines, link + "/new.map"), nobodys_directory ? "" : "EFCreateError");
  if (nobodys_directory) {
    EXPECT_EQ(ReadFileBytes(directory + "/new.map"), kNew);
  } else {
    EXPECT_TRUE(std::filesystem::is_empty(directory));
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, NewFileThroughALink, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Nobodys" : "Roots");
                         });

}  // namespace
}  // namespace mapfix_test
