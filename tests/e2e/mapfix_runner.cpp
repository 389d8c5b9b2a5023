/*
 * Runs the mapfix binary as a child process with chosen output ends, user and limits, and collects
 * what it prints and how it ends. The constructor forks and keeps the read ends of the pipes; Wait
 * drains them, reaps the child and clears the process id, which the destructor and Signal check
 * before they send anything. The scratch directory and the byte-wise file helpers give tests
 * something to run it on. Failed set-up in the parent throws, while in the child it mostly shows
 * as exit status 126 or 127.
 */
#include "mapfix_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mapfix_test {
namespace {

// The message is built from errno, so call this straight after the call it judges.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Reads both pipes until both reach their end, so neither side can block
// the child on a full pipe.
void Drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // poll skips negative descriptors, so a pipe that was never made, or has already ended, can stay
  // in its slot as -1.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = (out_fd >= 0 ? 1 : 0) + (err_fd >= 0 ? 1 : 0);
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Check(false, "poll");
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents; the read then returns 0, which is how the end of
      // a pipe is noticed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

const char* MapfixBinary() { return MAPFIX_BINARY; }

TMapfixProcess::TMapfixProcess(const std::vector<std::string>& arguments,
                               const TRunOptions& options) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Both ends close at exec, but the copies dup2 makes do not carry that flag, so mapfix keeps
  // just descriptors 1 and 2.
  Check(::pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
  if (options.stdout_mode == TOutputMode::kCapture ||
      options.stdout_mode == TOutputMode::kBrokenPipe) {
    Check(::pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
  }
  if (options.stdout_mode == TOutputMode::kBrokenPipe) {
    // No reader exists anywhere once the child starts.
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  // argv points into these strings, so they must stay alive and unmoved until execv.
  std::vector<std::string> argv_storage{MapfixBinary()};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  Check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    switch (options.stdout_mode) {
      case TOutputMode::kCapture:
      case TOutputMode::kBrokenPipe:
        ::dup2(out_pipe[1], 1);
        break;
      case TOutputMode::kClosed:
        ::close(1);
        break;
      case TOutputMode::kDevFull: {
        // A write to /dev/full fails with ENOSPC, as on a full disk.
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, 1);
        ::close(full);
        break;
      }
    }
    if (options.close_stderr) {
      ::close(2);
    } else {
      ::dup2(err_pipe[1], 2);
    }
    ::close(0);
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
      ::_exit(126);
    }
    // An ordinary user has none of the runner's supplementary groups.
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if ((options.user || options.group) && ::setgroups(0, nullptr) != 0) ::_exit(126);
    // The user goes last: once setuid has given up root, the groups could no longer be changed.
    if (options.group && ::setgid(*options.group) != 0) ::_exit(126);
    if (options.user && ::setuid(*options.user) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  // The parent's write ends must go, or the pipes would never reach their end and Drain would wait
  // forever.
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

TMapfixProcess::~TMapfixProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Reaps the killed child, so no zombie stays behind, and closes the pipes through Drain.
  Wait();
}

void TMapfixProcess::Signal(int signal_number) const {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

bool TMapfixProcess::HasEnded() const {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by Wait. With WNOHANG, waitid also returns 0 while the
  // child still runs, so only a filled-in si_pid tells that it ended.
  return pid_ > 0 &&
         ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

bool TMapfixProcess::EndsWithin(int milliseconds) const {
  for (int waited = 0; waited < milliseconds; waited += 5) {
    if (HasEnded()) return true;
    ::usleep(5000);
  }
  return HasEnded();
}

TRunResult TMapfixProcess::Wait() {
  TRunResult result;
  // Draining comes before waitpid: a child blocked on a full pipe would never exit.
  Drain(out_fd_, err_fd_, result.out, result.err);
  out_fd_ = err_fd_ = -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) Check(errno == EINTR, "waitpid");
  // The system may reuse a reaped id, so it is forgotten here and no later signal can hit another
  // process.
  pid_ = -1;
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

TRunResult RunMapfix(const std::vector<std::string>& arguments, const TRunOptions& options) {
  return TMapfixProcess(arguments, options).Wait();
}

TScratchDir::TScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mapfix-test-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so pattern then holds the real path.
  Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
  // Lets a test that drops to an ordinary user still reach its files.
  ::chmod(path_.c_str(), 0755);
}

TScratchDir::~TScratchDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TScratchDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush brings a failed write to light here, where it can throw, and not in the stream's
  // destructor, which would hide it.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace mapfix_test
