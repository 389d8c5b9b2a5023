#include "maprewrite/file_layer/file_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>

#include <cerrno>
#include <utility>

#include "maprewrite/file_layer/file_identity.h"
#include "maprewrite/file_layer/in_place_rewrite.h"
#include "maprewrite/file_layer/system_calls.h"

namespace fw {
namespace {

struct TSplitPath {
  std::string directory;
  std::string base;
};

// A path's directory and its last component.
TSplitPath SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(1, '.'), path};
  return {slash == 0 ? std::string(1, '/') : path.substr(0, slash), path.substr(slash + 1)};
}

TFileHandle OpenDirectory(const std::string& path) {
  return TFileHandle(Sys().Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}

// Errors that say the directory may not be written, as opposed to a
// shortage that the in-place road would meet as well.
bool IsRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The process may open no further file (ulimit -n) or the system none at
// all: the new file cannot be made, and the in-place road is no way around
// a limit.
bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Whether the file is the root of a mount of its own (a bind-mounted file).
// A system that cannot tell leaves the rename to find out.
bool IsMountRoot(int fd) {
  struct statx status {};
  return Sys().Statx(fd, "", AT_EMPTY_PATH, 0, &status) == 0 &&
         (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace

TFileReplacement::TFileReplacement(const std::string& file_name) : target_(file_name, fmCreate) {
  if (target_.IsOpen()) {
    ChooseRoad(file_name);
  } else {
    PrepareNewFile(file_name);
  }
}

// The file vanished after it was read: it is created as a new file would
// be (mode 0666 less the umask, the directory's default ACL), through the
// same rename, which refuses to replace anything that appeared meanwhile.
void TFileReplacement::PrepareNewFile(const std::string& file_name) {
  auto [directory, base] = SplitPath(file_name);
  directory_path_ = std::move(directory);
  base_name_ = std::move(base);
  directory_ = OpenDirectory(directory_path_);
  if (!directory_.IsOpen() || base_name_.empty() ||
      !temporary_.Create(directory_.Fd(), directory_path_, base_name_, 0666)) {
    RaiseCreateError(file_name);
  }
  rename_flags_ = RENAME_NOREPLACE;
}

void TFileReplacement::ChooseRoad(const std::string& file_name) {
  const struct stat& status = target_.Status();
  char resolved[PATH_MAX];
  if (Sys().RealPath(file_name.c_str(), resolved) == nullptr) return;
  struct stat named {};
  // The name must still lead to the file we hold, or the rename would
  // replace some other file.
  if (Sys().FstatAt(AT_FDCWD, resolved, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != status.st_dev || named.st_ino != status.st_ino) {
    return;
  }
  auto [directory, base] = SplitPath(resolved);
  directory_path_ = std::move(directory);
  base_name_ = std::move(base);
  directory_ = OpenDirectory(directory_path_);
  if (!directory_.IsOpen()) {
    if (IsOutOfDescriptors(errno)) RaiseCreateError(file_name);
    return;
  }
  // A second name would keep the old content: only the inode serves both.
  // A file mounted over its name cannot be renamed over.
  if (status.st_nlink > 1 || IsMountRoot(target_.Handle())) return;
  if (!temporary_.Create(directory_.Fd(), directory_path_, base_name_, 0600)) {
    if (IsRefusal(errno)) return;
    if (IsOutOfDescriptors(errno)) RaiseCreateError(file_name);
    RaiseWriteError();
  }
  if (!CopyIdentity(target_.Handle(), status, temporary_.Stream().Handle())) {
    temporary_.Discard();
  }
}

void TFileReplacement::Write(std::string_view content) {
  if (temporary_.Exists()) {
    temporary_.Write(content);
  } else {
    RewriteInPlace(target_.Handle(), target_.Status(), TJournalPlace{directory_.Fd(), base_name_},
                   content);
  }
}

void TFileReplacement::Keep() {
  if (!temporary_.Exists()) return;  // the in-place rewrite is on disk already
  if (!temporary_.Keep(base_name_, rename_flags_)) RaiseWriteError();
  // The rename cannot be taken back, so a failing directory flush is not
  // reported: the new content is in place, only its survival of a power
  // cut in the next moments is less certain.
  Sys().Fsync(directory_.Fd());
}

}  // namespace fw
