/*
 * Forks a child that takes the lock and reports the outcome through one pipe, then waits on
 * another until the destructor closes its end.
 */
#include "lock_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace mapfix_test {

TLockHolder::TLockHolder(const std::string& path, int operation) {
  int ready[2];
  int release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    // The child opens the file itself, so the lock belongs to its own open file description and
    // goes when it exits.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const char held = (fd >= 0 && ::flock(fd, operation) == 0) ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    char ignored;
    // Nothing is ever sent: the read returns 0 once the parent's write end closes.
    while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  // Stays 'n' if the fork fails or the child ends without reporting.
  char held = 'n';
  while (pid_ > 0 && ::read(ready[0], &held, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  holds_ = held == 'y';
}

TLockHolder::~TLockHolder() {
  // Must come before waitpid, as the child exits only after this close.
  if (release_fd_ >= 0) ::close(release_fd_);
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace mapfix_test
