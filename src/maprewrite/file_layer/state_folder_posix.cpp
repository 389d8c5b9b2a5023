#include "maprewrite/file_layer/state_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "maprewrite/file_layer/system_calls.h"

namespace fw {
namespace {

std::string& FolderName() {
  static std::string name;
  return name;
}

// An absolute path from the environment; a relative one is to be ignored.
std::optional<std::string> AbsoluteVariable(const char* name) {
  const char* value = ::getenv(name);  // NOLINT(concurrency-mt-unsafe): read on the main thread
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

}  // namespace

void SetStateFolderName(std::string name) { FolderName() = std::move(name); }

std::optional<std::string> StateFolderPath() {
  if (FolderName().empty()) return std::nullopt;
  if (auto state = AbsoluteVariable("XDG_STATE_HOME")) return *state + "/" + FolderName();
  if (auto home = AbsoluteVariable("HOME")) return *home + "/.local/state/" + FolderName();
  return std::nullopt;
}

TFileHandle OpenStateFolder() {
  const std::optional<std::string> path = StateFolderPath();
  if (!path) {
    errno = ENOENT;
    return TFileHandle();
  }
  // Each missing component in turn, as mkdir -p would, private to the user.
  for (std::size_t slash = path->find('/', 1);; slash = path->find('/', slash + 1)) {
    const std::string part = path->substr(0, slash);
    if (Sys().MkdirAt(AT_FDCWD, part.c_str(), 0700) != 0 && errno != EEXIST) {
      return TFileHandle();
    }
    if (slash == std::string::npos) break;
  }
  TFileHandle folder(
      Sys().Open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  struct stat status {};
  if (!folder.IsOpen()) return folder;
  if (Sys().Fstat(folder.Fd(), &status) != 0) return TFileHandle();
  if (status.st_uid != ::geteuid() || (status.st_mode & 022) != 0) {
    errno = EPERM;
    return TFileHandle();
  }
  return folder;
}

}  // namespace fw
