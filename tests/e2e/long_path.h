// Directories deeper than one call takes, and the map the long-path tests
// rewrite.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "state_home.h"

namespace mapfix_test {

const std::string kOld =
    "A\x1b"
    "B\nC";
const std::string kNew = "A,B\r\nC\r\n";

// Removes what lies below the directory open at fd, however deep.
inline void RemoveBelow(int fd) {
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

inline void WriteAt(int dir_fd, const char* name, const std::string& bytes) {
  const int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

inline std::string ReadAt(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  std::string bytes(64, '\0');
  const ssize_t got = fd >= 0 ? ::read(fd, bytes.data(), bytes.size()) : -1;
  if (fd >= 0) ::close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

}  // namespace mapfix_test
