/*
 * Mounts an overlay on the user's home with that same home as its lower layer and the writable
 * layer in the scratch folder. The constructor checks its needs in turn and stops at the first
 * that fails, with the reason in why_ and mounted_ still false. What the runs wrote is read from
 * the writable layer, not through the mount.
 */
#include "private_home.h"

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "folder_names.h"
#include "own_mount_namespace_linux.h"

namespace mapfix_test {

TPrivateHome::TPrivateHome() {
  std::array<char, 16384> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry is no error for getpwuid_r: it returns 0 and leaves found null.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    why_ = "this user has no home in the user database";
    return;
  }
  home_ = found->pw_dir;
  if (::geteuid() != 0) {
    why_ = "needs root to mount an overlay over the home " + home_;
    return;
  }
  // The overlay's options cannot hold these in a path.
  if ((home_ + scratch_.Path()).find_first_of(",:") != std::string::npos) {
    why_ = "the home or the temporary folder has a comma or a colon in its path";
    return;
  }
  const std::string upper = scratch_.File("upper");
  // Overlayfs needs this folder empty and on the same file system as the upper one, so both are
  // made in the scratch folder.
  const std::string work = scratch_.File("work");
  if (::mkdir(upper.c_str(), 0700) != 0 || ::mkdir(work.c_str(), 0700) != 0) {
    why_ = std::string("cannot make the overlay's folders: ") + std::strerror(errno);
    return;
  }
  // Nothing mounted from here on reaches the machine's own namespace.
  if (!EnterOwnMountNamespace()) {
    why_ = std::string("cannot have a mount namespace of its own: ") + std::strerror(errno);
    return;
  }
  const std::string options = "lowerdir=" + home_ + ",upperdir=" + upper + ",workdir=" + work;
  if (::mount("overlay", home_.c_str(), "overlay", 0, options.c_str()) != 0) {
    why_ = "cannot mount an overlay over the home " + home_ + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

TPrivateHome::~TPrivateHome() {
  // Detaching works even while files there are open. It comes before scratch_ is destroyed, which
  // removes the layers under the mount.
  if (mounted_) ::umount2(home_.c_str(), MNT_DETACH);
}

std::vector<std::string> TPrivateHome::StateFolderEntries() const {
  return NamesIn(scratch_.File("upper/.local/state/mapfix"));
}

}  // namespace mapfix_test
