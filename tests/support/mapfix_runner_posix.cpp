#include "mapfix_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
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
#include <string_view>

namespace mapfix_test {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Reads both pipes until both reach their end, so neither side can block
// the child on a full pipe.
void Drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = (out_fd >= 0 ? 1 : 0) + (err_fd >= 0 ? 1 : 0);
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Check(false, "poll");
    }
    for (int i = 0; i < 2; ++i) {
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

enum class TStartStep {
  kStandardOutput,
  kStandardError,
  kChdir,
  kSetrlimit,
  kSetgroups,
  kSetgid,
  kSetuid,
  kExec,
};

struct TStartFailure {
  TStartStep step;
  int error;
};

// In the child: tells the parent which step failed and why, and ends.
[[noreturn]] void FailStart(int report_fd, TStartStep step) {
  const TStartFailure failure{step, errno};
  (void)!::write(report_fd, &failure, sizeof failure);
  ::_exit(127);
}

std::string DescribeStartFailure(const TStartFailure& failure, const std::string& binary,
                                 const TRunOptions& options) {
  std::string what;
  switch (failure.step) {
    case TStartStep::kStandardOutput:
      what = "standard output could not be set up";
      break;
    case TStartStep::kStandardError:
      what = "standard error could not be set up";
      break;
    case TStartStep::kChdir:
      what = "chdir to \"" + options.working_directory + "\" failed";
      break;
    case TStartStep::kSetrlimit:
      what = "setrlimit failed";
      break;
    case TStartStep::kSetgroups:
      what = "setgroups failed";
      break;
    case TStartStep::kSetgid:
      what = "setgid(" + std::to_string(options.group.value_or(0)) + ") failed";
      break;
    case TStartStep::kSetuid:
      what = "setuid(" + std::to_string(options.user.value_or(0)) + ") failed";
      break;
    case TStartStep::kExec:
      what = "execv of \"" + binary + "\"" +
             (options.user ? " as user " + std::to_string(*options.user) : std::string()) +
             " failed";
      break;
  }
  return "mapfix could not be started: " + what + ": " + std::strerror(failure.error);
}

// A copy of the binary that every user may run, for the runs as another
// user: the build tree may lie below a directory that only its owner may
// enter (a 0700 home). Made at the first such run, in a directory of its own
// under the system's temporary folder, mode 0755 and owned by the runner
// (root, who alone may switch users), so that no one else can change it;
// removed when the test process ends.
class TRunnableCopy {
 public:
  TRunnableCopy() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mapfix-bin-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp for a runnable copy of mapfix");
    directory_ = pattern;
    Check(::chmod(directory_.c_str(), 0755) == 0, "chmod of the runnable copy's directory");
    path_ = directory_ + "/mapfix";
    std::filesystem::copy_file(MapfixBinary(), path_);
    Check(::chmod(path_.c_str(), 0755) == 0, "chmod of the runnable copy");
  }
  ~TRunnableCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  TRunnableCopy(const TRunnableCopy&) = delete;
  TRunnableCopy& operator=(const TRunnableCopy&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
};

std::string BinaryFor(const TRunOptions& options) {
  if (!options.user) return MapfixBinary();
  static const TRunnableCopy copy;
  return copy.Path();
}

}  // namespace

const char* MapfixBinary() { return MAPFIX_BINARY; }

bool OutputModeAvailable(TOutputMode /*mode*/) { return true; }

TMapfixProcess::TMapfixProcess(const std::vector<std::string>& arguments,
                               const TRunOptions& options) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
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

  std::vector<std::string> argv_storage = options.wrapper;
  argv_storage.push_back(BinaryFor(options));
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // LeakSanitizer cannot run under ptrace: a sanitizer build run through a
  // tracer would fail on its own. Nothing else of the environment changes.
  std::vector<std::string> environment_storage;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("ASAN_OPTIONS=")) {
      environment_storage.emplace_back(*entry);
    }
  }
  if (!options.wrapper.empty()) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment_storage.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                                  ":detect_leaks=0");
  } else if (const char* asan = std::getenv("ASAN_OPTIONS"); asan != nullptr) {
    environment_storage.push_back("ASAN_OPTIONS=" + std::string(asan));
  }
  std::vector<char*> environment;
  for (std::string& entry : environment_storage) environment.push_back(entry.data());
  environment.push_back(nullptr);

  // The child reports a step that failed through this pipe; an exec that
  // succeeds closes it with nothing written.
  int start_pipe[2] = {-1, -1};
  Check(::pipe2(start_pipe, O_CLOEXEC) == 0, "pipe");

  pid_ = ::fork();
  Check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on: the parent may have threads.
    const int report_fd = start_pipe[1];
    const auto fail = [report_fd](TStartStep step) { FailStart(report_fd, step); };
    switch (options.stdout_mode) {
      case TOutputMode::kCapture:
      case TOutputMode::kBrokenPipe:
        if (::dup2(out_pipe[1], 1) < 0) fail(TStartStep::kStandardOutput);
        break;
      case TOutputMode::kClosed:
        ::close(1);
        break;
      case TOutputMode::kDevFull: {
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, 1) < 0) fail(TStartStep::kStandardOutput);
        ::close(full);
        break;
      }
    }
    if (options.close_stderr) {
      ::close(2);
    } else if (::dup2(err_pipe[1], 2) < 0) {
      fail(TStartStep::kStandardError);
    }
    ::close(0);
    // mapfix starts with descriptors 0 to 2 alone, whatever the test
    // process holds, so that a limit on open files means the same each run.
    (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
      fail(TStartStep::kChdir);
    }
    for (const TLimit& limit : options.limits) {
      const rlimit value{limit.value, limit.value};
      if (::setrlimit(limit.resource, &value) != 0) fail(TStartStep::kSetrlimit);
    }
    // An ordinary user has none of the runner's supplementary groups.
    if ((options.user || options.group) && ::setgroups(0, nullptr) != 0) {
      fail(TStartStep::kSetgroups);
    }
    if (options.group && ::setgid(*options.group) != 0) fail(TStartStep::kSetgid);
    if (options.user && ::setuid(*options.user) != 0) fail(TStartStep::kSetuid);
    ::execve(argv[0], argv.data(), environment.data());
    fail(TStartStep::kExec);
  }

  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(start_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  TStartFailure failure{};
  ssize_t got = 0;
  do {
    got = ::read(start_pipe[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(start_pipe[0]);
  if (got == sizeof failure) {
    Wait();
    throw std::runtime_error(DescribeStartFailure(failure, argv_storage[0], options));
  }
}

TMapfixProcess::~TMapfixProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  Wait();
}

void TMapfixProcess::Signal(int signal_number) const {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

bool TMapfixProcess::HasEnded() const {
  siginfo_t info{};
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
  Drain(out_fd_, err_fd_, result.out, result.err);
  out_fd_ = err_fd_ = -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) Check(errno == EINTR, "waitpid");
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
  Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
  // Lets a test that drops to an ordinary user still reach its files.
  ::chmod(path_.c_str(), 0755);
}

TScratchDir::~TScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TScratchDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace mapfix_test
