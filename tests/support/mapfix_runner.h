// Runs the built mapfix as a user would and captures what it leaves: the
// bytes of standard output and standard error and how the process ended.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace mapfix_test {

enum class TOutputMode {
  kCapture,     // a pipe read to its end
  kClosed,      // descriptor 1 closed when mapfix starts
  kDevFull,     // every write fails with ENOSPC
  kBrokenPipe,  // a pipe whose reader is already gone
};

// Whether this system can give mapfix that standard output (Windows has no
// device that is always full).
[[nodiscard]] bool OutputModeAvailable(TOutputMode mode);

#ifndef _WIN32
// A resource limit set (soft and hard alike) in the child before mapfix
// starts, as `ulimit` would.
struct TLimit {
  decltype(RLIMIT_AS) resource;
  rlim_t value;
};

#endif

// On Windows the arguments and paths are UTF-8, given to mapfix as the
// wide text of its command line.
struct TRunOptions {
  TOutputMode stdout_mode = TOutputMode::kCapture;
  bool close_stderr = false;
  std::string working_directory;  // empty: the test's own
#ifndef _WIN32
  // Run as this user (needs root). The user runs a copy of the binary that
  // anyone may run, since the build tree may sit where only its owner can
  // enter.
  std::optional<uid_t> user;
  std::optional<gid_t> group;
  std::vector<TLimit> limits;
  // A command that runs mapfix (strace, to stop or kill it at a chosen
  // call): its words, an absolute path first, before mapfix's own.
  std::vector<std::string> wrapper;
#endif
};

struct TRunResult {
  std::string out;
  std::string err;
  // -1 when ended by a signal. On Windows the process's exit code as a
  // signed number: a console control event ends it with 0xC000013A.
  int exit_status = -1;
  int signal = 0;  // the signal that ended it, or 0
};

// arguments excludes the program name. A child that cannot become mapfix
// (a limit refused, the user's switch or the exec failing) is not a result:
// it throws std::runtime_error naming the step and the system's reason,
// which fails the test with that text.
TRunResult RunMapfix(const std::vector<std::string>& arguments, const TRunOptions& options = {});

// A mapfix started without waiting for it, for tests that act while it
// runs (send it a signal, watch its directory). A process not waited for
// is killed and reaped when the object goes.
class TMapfixProcess {
 public:
  explicit TMapfixProcess(const std::vector<std::string>& arguments,
                          const TRunOptions& options = {});
  ~TMapfixProcess();
  TMapfixProcess(const TMapfixProcess&) = delete;
  TMapfixProcess& operator=(const TMapfixProcess&) = delete;

#ifdef _WIN32
  // Sends Ctrl-C (or, with break_event, Ctrl-Break) to the process, which
  // runs in a console and process group of its own; false when the system
  // cannot deliver it.
  bool SendControlEvent(bool break_event) const;
  // Ends it at once, as taskkill /F or Task Manager would.
  void Terminate() const;
#else
  [[nodiscard]] pid_t Pid() const { return pid_; }
  void Signal(int signal_number) const;
#endif
  // Whether it has ended, looking without reaping it.
  [[nodiscard]] bool HasEnded() const;
  // Whether it ends within the time; it goes on running if not.
  [[nodiscard]] bool EndsWithin(int milliseconds) const;
  // Reads its output to the end and reaps it; call once.
  TRunResult Wait();

 private:
#ifdef _WIN32
  void* process_ = nullptr;  // HANDLEs, without windows.h in every test
  unsigned long process_id_ = 0;
  void* out_ = nullptr;
  void* err_ = nullptr;
#else
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
#endif
};

// The path of the binary under test.
const char* MapfixBinary();

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the directory, sorted.
  [[nodiscard]] std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);

}  // namespace mapfix_test
