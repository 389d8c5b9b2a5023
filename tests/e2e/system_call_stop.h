// Runs mapfix under strace, which stops or kills it at a chosen system
// call: a moment placed exactly, where a timed signal could only hope to
// hit it. What the tests then do at that moment is real: another process
// changes the file, or the kill is a real SIGKILL.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mapfix_runner.h"

extern char** environ;

namespace mapfix_test {

// The strace binary; empty where the machine has none.
inline std::string StraceBinary() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

// Whether strace can trace here (a container may forbid ptrace).
inline bool CanTrace() {
  static const bool can = [] {
    if (StraceBinary().empty()) return false;
    const std::vector<std::string> argv{StraceBinary(), "-qq", "-o", "/dev/null", "/bin/true"};
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, words[0], nullptr, nullptr, words.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return can;
}

// mapfix under strace, with the call injected as how says
// ("signal=SIGKILL:when=3"); strace passes on its exit and its signal.
inline TRunOptions Injecting(const std::string& call, const std::string& how,
                             TRunOptions options = {}) {
  options.wrapper = {StraceBinary(), "-qq",           "-o", "/dev/null",
                     "-e",           "trace=" + call, "-e", "inject=" + call + ":" + how};
  return options;
}

// mapfix under strace, recording the calls named to the log.
inline TRunOptions Recording(const std::string& calls, const std::string& log) {
  TRunOptions options;
  options.wrapper = {StraceBinary(), "-qq", "-o", log, "-e", "trace=" + calls};
  return options;
}

// The lines of a file.
inline std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// mapfix under strace, stopped (SIGSTOP) once the nth call named returns;
// strace's record goes to the log, where WaitUntilStopped sees the stop.
inline TRunOptions StoppingAfter(const std::string& call, int nth, const std::string& log) {
  TRunOptions options;
  options.wrapper = {
      StraceBinary(), "-qq",
      "-o",           log,
      "-e",           "trace=" + call,
      "-e",           "inject=" + call + ":signal=SIGSTOP:when=" + std::to_string(nth)};
  return options;
}

// Waits until the mapfix that strace runs has stopped as StoppingAfter
// asked, and sets tracee to it; false when the run ends first. Waits as
// long as it takes: this is no measure of time.
inline bool WaitUntilStopped(const TMapfixProcess& strace, const std::string& log, pid_t& tracee) {
  const std::string children = "/proc/" + std::to_string(strace.Pid()) + "/task/" +
                               std::to_string(strace.Pid()) + "/children";
  while (!strace.HasEnded()) {
    std::ifstream record(log);
    const std::string text{std::istreambuf_iterator<char>(record), {}};
    if (text.find("--- stopped by SIGSTOP ---") != std::string::npos &&
        std::ifstream(children) >> tracee) {
      return true;
    }
    ::usleep(1000);
  }
  return false;
}

// Runs a program to its end, as another process would be run beside
// mapfix: whether it ended with status 0.
inline bool RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, words[0], nullptr, nullptr, words.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace mapfix_test
