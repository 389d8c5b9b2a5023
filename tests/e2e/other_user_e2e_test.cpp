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
#include "state_home.h"

namespace mapfix_test {
namespace {

constexpr uid_t kOwner = 62001;  // the file's owner, who runs mapfix
constexpr uid_t kOther = 62002;  // the other user
const std::string kOld =
    "A\x1b"
    "B\nC";
const std::string kNew = "A,B\r\nC\r\n";
// A journal header as an older mapfix wrote one beside the file, with a
// size that asks for a gigabyte.
const std::string kPlantedJournal = std::string("FWJOURN1") + std::string(80, '\x7f');

TRunOptions As(uid_t user) {
  TRunOptions options;
  options.user = user;
  options.group = user;
  return options;
}

// Every entry of the directory with its content (or its kind).
std::map<std::string, std::string> Snapshot(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string path = entry.path().string();
    struct stat status {};
    ::lstat(path.c_str(), &status);
    std::string what = std::to_string(status.st_mode) + ":" + std::to_string(status.st_uid);
    if (S_ISREG(status.st_mode)) what += ":" + ReadFileBytes(path);
    entries[entry.path().filename().string()] = what;
  }
  return entries;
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
    if (in_place) (void)::linkat(real, "m", real, "m2", 0);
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
