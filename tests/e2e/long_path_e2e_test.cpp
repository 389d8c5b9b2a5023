// Names as long as the system takes, and deeper than it takes in one call:
// a file that cat can read and echo >> can write, mapfix rewrites, on both
// roads; where the system itself refuses a name, the open error shows.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {
namespace {

const std::string kOld =
    "A\x1b"
    "B\nC";
const std::string kNew = "A,B\r\nC\r\n";

// Removes what lies below the directory open at fd, however deep.
void RemoveBelow(int fd) {
  DIR* listing = ::fdopendir(::dup(fd));
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) {
      RemoveBelow(child);
      ::close(child);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
  ::closedir(listing);
}

// A chain of directories below the scratch one, with components of the
// given length, open at its deepest, whose absolute path is about length
// bytes long.
class TDeepDirectory {
 public:
  TDeepDirectory(const TScratchDir& scratch, std::size_t length) : path_(scratch.Path()) {
    top_ = ::open(scratch.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fd_ = ::dup(top_);
    while (path_.size() + 1 + 200 < length) Descend(std::string(200, 'd'));
    if (path_.size() + 2 < length) Descend(std::string(length - path_.size() - 1, 'e'));
  }
  ~TDeepDirectory() {
    ::close(fd_);
    RemoveBelow(top_);
    ::close(top_);
  }
  TDeepDirectory(const TDeepDirectory&) = delete;
  TDeepDirectory& operator=(const TDeepDirectory&) = delete;

  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  void Descend(const std::string& name) {
    EXPECT_EQ(::mkdirat(fd_, name.c_str(), 0755), 0);
    const int next = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd_);
    fd_ = next;
    path_ += "/" + name;
  }

  std::string path_;
  int top_ = -1;
  int fd_ = -1;
};

void WriteAt(int dir_fd, const char* name, const std::string& bytes) {
  const int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string ReadAt(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  std::string bytes(64, '\0');
  const ssize_t got = fd >= 0 ? ::read(fd, bytes.data(), bytes.size()) : -1;
  if (fd >= 0) ::close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

class LongAbsolutePath : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(LongAbsolutePath, IsRewritten) {
  const auto& [length, in_place] = GetParam();
  const TStateHome state;
  TScratchDir scratch;
  const TDeepDirectory deep(scratch, length - 4);
  WriteAt(deep.Fd(), "map", kOld);
  if (in_place) {
    ASSERT_EQ(::linkat(deep.Fd(), "map", deep.Fd(), "other", 0), 0);
  }
  const std::string path = deep.Path() + "/map";
  ASSERT_LT(path.size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(ReadAt(deep.Fd(), "map"), kNew);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongAbsolutePath,
                         ::testing::Combine(::testing::Values(std::size_t{4080}, std::size_t{4085},
                                                              std::size_t{4094}),
                                            ::testing::Bool()),
                         [](const auto& param) {
                           return std::to_string(std::get<0>(param.param)) +
                                  (std::get<1>(param.param) ? "InPlace" : "");
                         });

// The working directory lies deeper than PATH_MAX: the file is named
// relative to it, as cat would be given it.
class DeeperThanPathMax : public ::testing::TestWithParam<bool> {};

TEST_P(DeeperThanPathMax, IsRewrittenByARelativeName) {
  const TStateHome state;
  TScratchDir scratch;
  const TDeepDirectory deep(scratch, 2 * PATH_MAX);
  WriteAt(deep.Fd(), "map", kOld);
  if (GetParam()) {
    ASSERT_EQ(::linkat(deep.Fd(), "map", deep.Fd(), "other", 0), 0);
  }
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::fchdir(deep.Fd()), 0);  // the run starts here
  const TRunResult result = RunMapfix({"-m", "map"});
  ASSERT_EQ(::fchdir(here), 0);
  ::close(here);
  EXPECT_TRUE(Succeeded(result));
  EXPECT_EQ(ReadAt(deep.Fd(), "map"), kNew);
}

INSTANTIATE_TEST_SUITE_P(Roads, DeeperThanPathMax, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "InPlace" : "NewFile");
                         });

// Names the system refuses: a component longer than any file name, and a
// path longer than one call takes. The error line is cut at 255 bytes, as
// every error line is, so only its start is compared.
TEST(RefusedName, ShowsTheOpenError) {
  TScratchDir scratch;
  for (const std::string& name : {scratch.File(std::string(NAME_MAX + 1, 'n')),
                                  scratch.Path() + std::string(PATH_MAX, '/') + "map"}) {
    const TRunResult result = RunMapfix({"-m", name});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    const std::string shown = ": EFOpenError:\nUnable to open file \"";
    EXPECT_TRUE(result.out.starts_with("Exception at ")) << result.out.substr(0, 80);
    EXPECT_EQ(result.out.substr(21, shown.size()), shown);
  }
}

}  // namespace
}  // namespace mapfix_test
