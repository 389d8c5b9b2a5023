// A symbolic link of another user's, neither the caller's nor root's, on
// the way to the file: followed only to a file of that user's, so that
// whatever they point it at, root's mapfix writes nothing they could not
// write themselves. Any other file it leads to is refused as a file that
// cannot be opened, and left as it was. Links of root's and the caller's
// are followed as ever. Real users, which needs root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "nobody_posix.h"
#include "other_user.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

constexpr uid_t kRoot = 0;

// A link owned by who, made as root would make it for them.
void LinkAs(uid_t owner, const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
  ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0) << link;
}

void MakeFile(const std::string& path, uid_t owner, mode_t mode) {
  WriteFileBytes(path, kOld);
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A link at a name below the scratch directory, to a target written as
// given, where a leading "@" stands for the scratch directory.
struct TLink {
  uid_t owner;
  const char* at;
  const char* to;
};

enum TOutcome : bool { kFollowed = false, kRefused = true };

struct TLinkCase {
  const char* name;
  uid_t caller;  // who runs mapfix: root, or the other-user tests' owner
  std::vector<TLink> links;
  const char* given;    // the name mapfix is given, below the scratch directory
  const char* reached;  // the file it leads to
  TOutcome outcome;
  // Root's file carries the mark of a rewrite in place cut short, which
  // the recovery would finish.
  bool marked = false;
};

void PrintTo(const TLinkCase& c, std::ostream* out) { *out << c.name; }

class ForeignLink : public ::testing::TestWithParam<std::tuple<TLinkCase, bool>> {};

TEST_P(ForeignLink, LeadsOnlyToItsOwnersFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as other users";
  }
  const auto& [c, in_place] = GetParam();
  const TStateHome state(c.caller == kRoot ? std::nullopt : std::optional<uid_t>(c.caller));
  TScratchDir scratch;
  for (const char* folder : {"roots", "theirs", "roots/tmp"}) {
    ASSERT_EQ(::mkdir(scratch.File(folder).c_str(), 0755), 0);
  }
  ASSERT_EQ(::chown(scratch.File("theirs").c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chmod(scratch.File("roots/tmp").c_str(), 01777), 0);  // as /tmp
  MakeFile(scratch.File("roots/root.map"), kRoot, 0644);
  MakeFile(scratch.File("roots/shared.map"), kRoot, 0666);  // anyone may write it
  MakeFile(scratch.File("roots/owners.map"), kOwner, 0644);
  MakeFile(scratch.File("theirs/nobody.map"), kNobody, 0644);
  for (const TLink& link : c.links) {
    std::string target = link.to;
    if (target.starts_with('@')) target = scratch.Path() + target.substr(1);
    LinkAs(link.owner, target, scratch.File(link.at));
  }
  const std::string reached = scratch.File(c.reached);
  if (in_place) {
    ASSERT_EQ(::link(reached.c_str(), (reached + ".2").c_str()), 0);
  }
  const std::string mark = "v1 0 0123456789abcdef 1234";
  if (c.marked) {
    ASSERT_EQ(::setxattr(reached.c_str(), "user.mapfix.journal", mark.data(), mark.size(), 0), 0);
  }
  const TFileMark before = MarkOf(reached);

  TRunOptions options;
  options.working_directory = scratch.Path();
  if (c.caller != kRoot) {
    options.user = c.caller;
    options.group = c.caller;
  }
  const TRunResult result = RunMapfix({"-m", c.given}, options);

  if (c.outcome == kRefused) {
    EXPECT_TRUE(ShowsFileError(result, "EFOpenError", OpenMessage(c.given)));
    EXPECT_TRUE(HoldsBytes(reached, kOld));
    EXPECT_TRUE(IsUntouched(before, MarkOf(reached)));
  } else {
    EXPECT_TRUE(Succeeded(result));
    EXPECT_TRUE(HoldsBytes(reached, kNew));
  }
  if (c.marked) {
    EXPECT_EQ(JournalMark(reached), mark);
  }
  // A link stays a link: what was rewritten is what it leads to.
  const struct stat given = StatusOf(scratch.File(c.given), false);
  EXPECT_TRUE(S_ISLNK(given.st_mode) || given.st_ino == StatusOf(reached).st_ino);
}

// The scratch directory holds root's folder "roots" with root's file, one
// that anyone may write and one of the owner's; nobody's folder "theirs"
// with nobody's file; and "roots/tmp", sticky and open to all.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Links, ForeignLink,
    ::testing::Combine(
        ::testing::Values(
            // Nobody's link to root's file, by absolute and relative name; to root's folder in the
            // middle of the path; in a chain, where each other user's link must lead to their own.
            TLinkCase{"ToRootsFile", kRoot, {{kNobody, "theirs/m", "@/roots/root.map"}}, "theirs/m", "roots/root.map", kRefused},
            TLinkCase{"RelativeToRootsFile", kRoot, {{kNobody, "theirs/m", "../roots/root.map"}}, "theirs/m", "roots/root.map", kRefused},
            TLinkCase{"DirectoryToRootsDirectory", kRoot, {{kNobody, "theirs/d", "@/roots"}}, "theirs/d/root.map", "roots/root.map", kRefused},
            TLinkCase{"RootsLinkToNobodysLinkToRootsFile", kRoot, {{kNobody, "theirs/m", "../roots/root.map"}, {kRoot, "roots/m", "../theirs/m"}}, "roots/m", "roots/root.map", kRefused},
            TLinkCase{"NobodysLinkToRootsLinkToRootsFile", kRoot, {{kRoot, "roots/m", "root.map"}, {kNobody, "theirs/m", "../roots/m"}}, "theirs/m", "roots/root.map", kRefused},
            // The recovery of a rewrite cut short opens the file by name too.
            TLinkCase{"ToRootsFileBeingRecovered", kRoot, {{kNobody, "theirs/m", "@/roots/root.map"}}, "theirs/m", "roots/root.map", kRefused, true},
            // Not only for root: the caller's own file is not nobody's either.
            TLinkCase{"ToTheCallersFile", kOwner, {{kNobody, "theirs/m", "@/roots/owners.map"}}, "theirs/m", "roots/owners.map", kRefused},
            // In a sticky folder open to all, as the kernel does with fs.protected_symlinks,
            // whatever that is set to: only the caller's and the folder owner's links.
            TLinkCase{"InAStickyFolderToItsOwnersFile", kRoot, {{kNobody, "roots/tmp/m", "@/theirs/nobody.map"}}, "roots/tmp/m", "theirs/nobody.map", kRefused},
            // Nobody's link to nobody's file, and to nobody's folder.
            TLinkCase{"ToItsOwnersFile", kRoot, {{kNobody, "theirs/m", "nobody.map"}}, "theirs/m", "theirs/nobody.map", kFollowed},
            TLinkCase{"DirectoryToItsOwnersDirectory", kRoot, {{kNobody, "roots/d", "@/theirs"}}, "roots/d/nobody.map", "theirs/nobody.map", kFollowed},
            // Root's and the caller's links are followed wherever they lead.
            TLinkCase{"RootsLinkToNobodysFile", kRoot, {{kRoot, "roots/m", "../theirs/nobody.map"}}, "roots/m", "theirs/nobody.map", kFollowed},
            TLinkCase{"RootsLinkToAFileTheCallerMayWrite", kOwner, {{kRoot, "roots/m", "shared.map"}}, "roots/m", "roots/shared.map", kFollowed},
            TLinkCase{"CallersLinkToAFileTheCallerMayWrite", kOwner, {{kOwner, "theirs/m", "@/roots/shared.map"}}, "theirs/m", "roots/shared.map", kFollowed}),
        ::testing::Bool()),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) ? "InPlace" : "");
    });
// clang-format on

// Nobody swaps their file for a link to root's file and back, as fast as
// they can, while root rewrites it again and again: root's file never
// changes, whichever moment a swap falls on.
class SwappedForALink : public ::testing::TestWithParam<bool> {};

// The swapping process, ended however the test ends.
class TSwapper {
 public:
  explicit TSwapper(pid_t pid) : pid_(pid) {}
  ~TSwapper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TSwapper(const TSwapper&) = delete;
  TSwapper& operator=(const TSwapper&) = delete;

 private:
  pid_t pid_;
};

TEST_P(SwappedForALink, NeverLeadsToRootsFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  const bool in_place = GetParam();
  const TStateHome state;
  TScratchDir scratch;
  const std::string roots = scratch.File("roots");
  const std::string theirs = scratch.File("theirs");
  ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNogroup), 0);
  const std::string root_file = roots + "/root.map";
  MakeFile(root_file, kRoot, 0644);
  // A second name sends root's file, if it were ever reached, in place.
  if (in_place) {
    ASSERT_EQ(::link(root_file.c_str(), (roots + "/root.map.2").c_str()), 0);
  }
  const TFileMark before = MarkOf(root_file);
  const std::string path = theirs + "/m";

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
    const std::string real = theirs + "/m.real";
    const std::string link = theirs + "/m.link";
    for (unsigned moment = 1;; moment = moment * 1103515245u + 12345u) {
      const int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        (void)!::write(fd, kOld.data(), kOld.size());
        ::close(fd);
      }
      (void)!::rename(real.c_str(), path.c_str());
      if (moment % 7 == 0) ::usleep(moment % 200);
      (void)!::symlink(root_file.c_str(), link.c_str());
      (void)!::rename(link.c_str(), path.c_str());
      if (moment % 5 == 0) ::usleep((moment >> 8) % 200);
    }
  }
  int rewritten = 0;
  {
    const TSwapper swapper(pid);
    for (int run = 0; run < 300; ++run) {
      if (RunMapfix({"-m", path}).exit_status == 0) ++rewritten;
      ASSERT_TRUE(HoldsBytes(root_file, kOld)) << "run " << run;
    }
  }
  RecordProperty("runs that rewrote nobody's file", rewritten);
  EXPECT_TRUE(HoldsBytes(root_file, kOld));
  EXPECT_TRUE(IsUntouched(before, MarkOf(root_file)));
}

INSTANTIATE_TEST_SUITE_P(Roads, SwappedForALink, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "InPlace" : "NewFile");
                         });

}  // namespace
}  // namespace mapfix_test
