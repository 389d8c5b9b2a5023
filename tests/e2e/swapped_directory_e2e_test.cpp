// Another user of the machine, in a directory both may write: whatever they
// plant beside the file (a journal's old name as a link to their own file,
// a symbolic link, a directory, a FIFO, a socket, lookalikes of mapfix's
// temporary files) is neither read, nor removed, nor in the way; and a
// directory they swap for a link while mapfix runs leads nothing mapfix
// does elsewhere. Real users: uids of the test's own, which needs root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "other_user.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

// The other user owns the directory that holds root's file's directory,
// and swaps that directory for a link to another one, again and again,
// while root rewrites the file. Nothing in the other directory is ever
// created, changed or removed; the file holds its old or its new content.
class SwappedDirectory : public ::testing::TestWithParam<bool> {};

TEST_P(SwappedDirectory, LeadsNothingElsewhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const bool in_place = GetParam();
  const TStateHome state;
  TScratchDir scratch;
  const std::string parent = scratch.File("theirs");
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  ASSERT_EQ(::chown(parent.c_str(), kOther, kOther), 0);
  const std::string directory = parent + "/maps";
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  const std::string path = directory + "/m";
  const std::string elsewhere = scratch.File("elsewhere");  // root's
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  WriteFileBytes(elsewhere + "/.m.abc123.tmp", "root's own");
  WriteFileBytes(elsewhere + "/.m.mapfix-abc123.tmp", "root's own too");
  const std::map<std::string, std::string> untouched = Snapshot(elsewhere);

  // The real directory, wherever the other user moves it.
  const int real = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(1);
    const std::string aside = parent + "/maps.real";
    // Each state held for a moment of its own, so that some fall between
    // two of mapfix's steps.
    for (unsigned moment = 1;; moment = moment * 1103515245u + 12345u) {
      if (::rename(directory.c_str(), aside.c_str()) != 0) continue;
      (void)!::symlink(elsewhere.c_str(), directory.c_str());
      ::usleep(moment % 300);
      ::unlink(directory.c_str());
      (void)!::rename(aside.c_str(), directory.c_str());
      ::usleep((moment >> 8) % 300);
    }
  }
  int rewritten = 0;
  for (int run = 0; run < 300; ++run) {
    // Root's file, given its old content again through the real directory.
    const int fd = ::openat(real, "m", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kOld.data(), kOld.size()), static_cast<ssize_t>(kOld.size()));
    ::close(fd);
    // The second name sends mapfix in place; it stays from the first run on.
    if (in_place) {
      ASSERT_TRUE(::linkat(real, "m", real, "m2", 0) == 0 || errno == EEXIST)
          << "cannot link m2: " << std::strerror(errno);
    }
    const TRunResult result = RunMapfix({"-m", path});
    if (result.exit_status == 0) ++rewritten;
    EXPECT_EQ(Snapshot(elsewhere), untouched) << "run " << run;
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  ::close(real);
  RecordProperty("runs that rewrote the file", rewritten);
  EXPECT_EQ(Snapshot(elsewhere), untouched);
  if (::access((parent + "/maps.real").c_str(), F_OK) == 0) {
    ::unlink(directory.c_str());
    ASSERT_EQ(::rename((parent + "/maps.real").c_str(), directory.c_str()), 0);
  }
  const std::string left = ReadFileBytes(path);
  EXPECT_TRUE(left == kOld || left == kNew) << left;
  // What is left beside the file is at most a leftover that the next run
  // removes.
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  std::vector<std::string> expected{"m"};
  if (in_place) expected.emplace_back("m2");
  std::vector<std::string> entries;
  for (const auto& [name, what] : Snapshot(directory)) entries.push_back(name);
  EXPECT_EQ(entries, expected);
}

INSTANTIATE_TEST_SUITE_P(Roads, SwappedDirectory, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "InPlace" : "NewFile");
                         });

}  // namespace
}  // namespace mapfix_test
