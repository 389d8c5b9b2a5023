#include "maprewrite/file_layer/sys/interrupt_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {
namespace {

// SIGXCPU: the CPU time limit (ulimit -t) ends the process like an
// interrupt, and must not leave more behind than one.
constexpr std::array<int, 4> kInterrupts = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

// The handler may only touch what is safe in a signal handler: a static
// buffer and a flag, written by the main code with the interrupts blocked.
// They are the process's own, as a handler can be given no parameter, and
// the handler removes with the system's unlinkat, not through the calls.
char registered_name[NAME_MAX + 1];
int registered_directory = -1;
volatile sig_atomic_t has_registered_name = 0;
// What points to it: a mark on a file, or a note in a folder.
char registered_mark[NAME_MAX + 1];
int registered_mark_file = -1;
char registered_note[NAME_MAX + 1];
int registered_note_folder = -1;
volatile sig_atomic_t has_registered_pointer = 0;

bool WasIgnored(int signal_number);

void RemoveAndDie(int signal_number) {
  // Set before it was known to be ignored: it stays so.
  if (WasIgnored(signal_number)) return;
  if (has_registered_name != 0) ::unlinkat(registered_directory, registered_name, 0);
  if (has_registered_name != 0 && has_registered_pointer != 0) {
    if (registered_mark_file >= 0) ::fremovexattr(registered_mark_file, registered_mark);
    if (registered_note_folder >= 0) ::unlinkat(registered_note_folder, registered_note, 0);
  }
  // SA_RESETHAND has restored the default action; the signal is blocked
  // while this handler runs, so it ends the process as soon as we return.
  ::raise(signal_number);
}

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kInterrupts) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

TBlockedInterrupts::TBlockedInterrupts(TSystemCalls& calls) : held_{calls} {
  const sigset_t set = InterruptSet();
  held_.blocked = calls.Sigprocmask(SIG_BLOCK, &set, &held_.previous) == 0;
}

TBlockedInterrupts::~TBlockedInterrupts() {
  if (held_.blocked) held_.calls.Sigprocmask(SIG_SETMASK, &held_.previous, nullptr);
}

namespace {

std::array<struct sigaction, kInterrupts.size()> previous_actions;
std::array<bool, kInterrupts.size()> installed{};
// Whether an object lives: the handlers are set only once there is
// something to remove, which most runs never have.
bool armed = false;

bool WasIgnored(int signal_number) {
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    if (kInterrupts[i] == signal_number) return previous_actions[i].sa_handler == SIG_IGN;
  }
  return false;
}

// One call a signal: the handler is set and the previous action read
// together, and an ignored signal given its action back. The handler
// ignores one that comes in between.
void Install() {
  struct sigaction action {};
  action.sa_handler = RemoveAndDie;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    if (installed[i]) continue;
    if (::sigaction(kInterrupts[i], &action, &previous_actions[i]) != 0) continue;
    if (previous_actions[i].sa_handler == SIG_IGN) {
      ::sigaction(kInterrupts[i], &previous_actions[i], nullptr);
      continue;
    }
    installed[i] = true;
  }
}

}  // namespace

TInterruptCleanup::TInterruptCleanup() { armed = true; }

TInterruptCleanup::~TInterruptCleanup() {
  Unregister();
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    if (installed[i]) ::sigaction(kInterrupts[i], &previous_actions[i], nullptr);
    installed[i] = false;
  }
  armed = false;
}

bool TInterruptCleanup::Register(int dir_fd, const char* name) {
  const std::size_t length = std::strlen(name);
  if (length >= sizeof registered_name) return false;
  if (armed) Install();
  std::memcpy(registered_name, name, length + 1);
  registered_directory = dir_fd;
  has_registered_name = 1;
  return true;
}

bool TInterruptCleanup::RegisterPointer(int mark_fd, const char* mark, int note_folder_fd,
                                        const char* note) {
  const std::size_t mark_length = std::strlen(mark);
  const std::size_t note_length = std::strlen(note);
  if (mark_length >= sizeof registered_mark || note_length >= sizeof registered_note) return false;
  std::memcpy(registered_mark, mark, mark_length + 1);
  std::memcpy(registered_note, note, note_length + 1);
  registered_mark_file = mark_fd;
  registered_note_folder = note_folder_fd;
  has_registered_pointer = 1;
  return true;
}

void TInterruptCleanup::Unregister() {
  has_registered_name = 0;
  has_registered_pointer = 0;
}

}  // namespace fw
