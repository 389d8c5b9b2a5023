// Start-up hardening, checked in a child process so the test runner's own
// descriptors and signal dispositions stay as they are.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "shell/process_entry.h"

namespace fw {
namespace {

// Runs body in a child and returns its exit status.
template <class Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PrepareProcess, ClosedStandardStreamsStayOccupiedAndRefuseWrites) {
  EXPECT_EQ(InChild([] {
              ::close(0);
              ::close(1);
              ::close(2);
              PrepareProcess();
              for (int fd = 0; fd <= 2; ++fd) {
                if (::fcntl(fd, F_GETFD) == -1) return 10 + fd;
              }
              // A file opened now cannot become a standard stream.
              const int file = ::open("/dev/null", O_WRONLY);
              if (file <= 2) return 20;
              if (::write(1, "x", 1) != -1) return 21;
              return 0;
            }),
            0);
}

TEST(PrepareProcess, OpenStandardStreamsAreLeftAlone) {
  EXPECT_EQ(InChild([] {
              int pipe_fds[2];
              if (::pipe(pipe_fds) != 0 || ::dup2(pipe_fds[1], 1) != 1) return 1;
              PrepareProcess();
              if (::write(1, "x", 1) != 1) return 2;
              char byte = 0;
              return ::read(pipe_fds[0], &byte, 1) == 1 && byte == 'x' ? 0 : 3;
            }),
            0);
}

TEST(PrepareProcess, WriteToAPipeWithoutReaderFailsInsteadOfKilling) {
  EXPECT_EQ(InChild([] {
              int pipe_fds[2];
              if (::pipe(pipe_fds) != 0) return 1;
              ::close(pipe_fds[0]);
              PrepareProcess();
              return ::write(pipe_fds[1], "x", 1) == -1 && errno == EPIPE ? 0 : 2;
            }),
            0);
}

}  // namespace
}  // namespace fw
