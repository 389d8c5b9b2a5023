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

#include <csignal>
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

TRunOptions As(uid_t user) {
  TRunOptions options;
  options.user = user;
  options.group = user;
  return options;
}

void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

struct TPlantCase {
  const char* name;
  std::function<void(const std::string& directory, const std::string& shared)> plant;
};

void PrintTo(const TPlantCase& c, std::ostream* out) { *out << c.name; }

class Planted : public ::testing::TestWithParam<std::tuple<TPlantCase, bool>> {};

TEST_P(Planted, IsNeitherReadNorRemovedNorInTheWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  const auto& [c, in_place] = GetParam();
  const TStateHome state(kOwner);
  TScratchDir scratch;
  const std::string sticky = scratch.File("tmp");
  ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  // A file of the other user's that the owner's group may write.
  const std::string shared = scratch.File("shared");
  WriteFileBytes(shared, kPlantedJournal);
  ASSERT_EQ(::chown(shared.c_str(), kOther, kOwner), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0664), 0);
  const std::string path = sticky + "/map";
  WriteFileBytes(path, kOld);
  ASSERT_EQ(::chown(path.c_str(), kOwner, kOwner), 0);
  if (in_place) {
    ASSERT_EQ(::link(path.c_str(), (sticky + "/map.link").c_str()), 0);
  }
  c.plant(sticky, shared);
  // The file's own names aside.
  std::map<std::string, std::string> before = Snapshot(sticky);
  before.erase("map");
  before.erase("map.link");
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path}, As(kOwner))));
  EXPECT_EQ(ReadFileBytes(path), kNew);
  // And once more as root, on the file as it now is, and on a new copy.
  WriteFileBytes(path, kOld);
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadFileBytes(path), kNew);
  std::map<std::string, std::string> after = Snapshot(sticky);
  after.erase("map");
  after.erase("map.link");
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadFileBytes(shared), kPlantedJournal);
}

// Each planted by the other user, as they would in /tmp.
void Chown(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kOther, kOther), 0); }

INSTANTIATE_TEST_SUITE_P(
    Plants, Planted,
    ::testing::Combine(
        ::testing::Values(TPlantCase{"JournalNameLinkedToASharedFile",
                                     [](const std::string& dir, const std::string& shared) {
                                       ASSERT_EQ(
                                           ::link(shared.c_str(), (dir + "/.map.journal").c_str()),
                                           0);
                                     }},
                          TPlantCase{"JournalNameAsASymbolicLink",
                                     [](const std::string& dir, const std::string& shared) {
                                       ASSERT_EQ(::symlink(shared.c_str(),
                                                           (dir + "/.map.journal").c_str()),
                                                 0);
                                       Chown(dir + "/.map.journal");
                                     }},
                          TPlantCase{"JournalNameAsADirectory",
                                     [](const std::string& dir, const std::string&) {
                                       ASSERT_EQ(::mkdir((dir + "/.map.journal").c_str(), 0755), 0);
                                       Chown(dir + "/.map.journal");
                                     }},
                          TPlantCase{"JournalNameAsAFifo",
                                     [](const std::string& dir, const std::string&) {
                                       ASSERT_EQ(::mkfifo((dir + "/.map.journal").c_str(), 0666),
                                                 0);
                                       Chown(dir + "/.map.journal");
                                     }},
                          TPlantCase{"JournalNameAsASocket",
                                     [](const std::string& dir, const std::string&) {
                                       MakeSocket(dir + "/.map.journal");
                                       Chown(dir + "/.map.journal");
                                     }},
                          // Lookalikes of a leftover of mapfix's: another program's
                          // temporary file, and one in mapfix's own form and mark, but the
                          // other user's.
                          TPlantCase{"AnotherUsersNotes",
                                     [](const std::string& dir, const std::string&) {
                                       WriteFileBytes(dir + "/.map.Cnotes.tmp", "notes");
                                       Chown(dir + "/.map.Cnotes.tmp");
                                     }},
                          TPlantCase{"AMarkedLookalikeOfAnotherUser",
                                     [](const std::string& dir, const std::string&) {
                                       const std::string leftover = dir + "/.map.mapfix-Ab3xYz.tmp";
                                       WriteFileBytes(leftover, "not yours");
                                       const std::string mark =
                                           "v1 " + std::to_string(StatusOf(dir + "/map").st_ino);
                                       ASSERT_EQ(
                                           ::setxattr(leftover.c_str(), "user.mapfix.replacing",
                                                      mark.data(), mark.size(), 0),
                                           0);
                                       Chown(leftover);
                                     }}),
        ::testing::Bool()),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "InPlace" : "");
    });

}  // namespace
}  // namespace mapfix_test
