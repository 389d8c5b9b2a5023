#include "own_mount_namespace_linux.h"

#include <sched.h>
#include <sys/mount.h>

namespace mapfix_test {

bool EnterOwnMountNamespace() {
  static const bool entered = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Nothing mounted here propagates back to the machine.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return entered;
}

}  // namespace mapfix_test
