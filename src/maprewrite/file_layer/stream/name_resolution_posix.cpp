#include "maprewrite/file_layer/stream/name_resolution_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {
namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
// A step of the careful walk: a handle on the entry itself, never through
// it, so that a link is seen as a link and its owner read from it.
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

struct TSplitPath {
  std::string directory;  // empty: the directory the path is relative to
  std::string base;
};

TSplitPath SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  std::size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;  // "a//b" is "a/b"
  return {end == 0 ? std::string(1, '/') : path.substr(0, end), path.substr(slash + 1)};
}

// A handle just opened, or the failure of the call that opened it.
TResult<TFileHandle> Opened(TSystemCalls& calls, int fd) {
  if (fd < 0) return SystemFailure(TFailureKind::kOpen);
  return TFileHandle(calls, fd);
}

TFailure Refused(std::errc reason) { return FailureOf(TFailureKind::kOpen, reason); }

bool NamesADirectory(const std::string& base) {
  return base.empty() || base == "." || base == "..";
}

// Why the link-free open failed where the careful walk may still succeed:
// a link on the way, a path longer than one call takes, or a kernel (or a
// filter before it) without openat2. Any other failure is the one a plain
// open would have met on the same link-free way.
bool NeedsTheWalk(int error) {
  return error == ELOOP || error == ENAMETOOLONG || error == ENOSYS || error == E2BIG ||
         error == EINVAL || error == EPERM;
}

// The path taken one component at a time, each opened relative to the
// directory handle before it, and each symbolic link read from a handle on
// the link itself. A link of another user's, neither the caller's nor
// root's, leads only to what that user owns: they may point it anywhere,
// and swap it at any moment, but nothing they do makes mapfix write a file
// that they could not.
class TWalk {
 public:
  // start_fd is where a relative path begins (AT_FDCWD, or a handle that
  // must outlive the walk).
  TWalk(TSystemCalls& calls, int start_fd) : calls_(calls), start_fd_(start_fd) {}
  // From a directory already held, with one name left in it.
  TWalk(TSystemCalls& calls, TFileHandle directory, const std::string& name)
      : calls_(calls), at_(std::move(directory)) {
    rest_.push_back(name);
  }

  [[nodiscard]] TStatus Start(const std::string& path) {
    if (path.empty()) return Refused(std::errc::no_such_file_or_directory);
    return Push(path);
  }

  // Opens what the path leads to with flags.
  [[nodiscard]] TResult<TFileHandle> OpenLast(int flags, mode_t mode);
  // The directory that holds the path's last entry, followed through links
  // to something that is not one, and that entry's name there.
  [[nodiscard]] TResult<TResolvedName> ResolveLast();
  // The directory that the path's last component is in, which is not
  // followed, and that component.
  [[nodiscard]] TResult<TResolvedName> SplitLast();

 private:
  [[nodiscard]] int AtFd() const { return at_.IsOpen() ? at_.Fd() : start_fd_; }
  // Puts the path's components before those still to go.
  [[nodiscard]] TStatus Push(const std::string& path);
  // Follows every component but the last.
  [[nodiscard]] TStatus ToLast();
  // Follows the link held open, whose status is given.
  [[nodiscard]] TStatus Follow(const TFileHandle& link, const struct stat& status);
  // Whether everyone whose link led here owns what has the status.
  [[nodiscard]] bool AllowedFor(const struct stat& status) const;
  [[nodiscard]] TResult<TFileHandle> HeldDirectory();

  TSystemCalls& calls_;
  int start_fd_ = AT_FDCWD;
  TFileHandle at_;
  std::vector<std::string> rest_;  // the last component first
  std::vector<uid_t> owners_;      // of other users' links on the way
  int links_ = 0;
};

TStatus TWalk::Push(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  // A trailing slash asks for a directory, and "/" is one.
  if (parts.empty() || path.back() == '/') parts.emplace_back(".");
  if (path[0] == '/') {
    TResult<TFileHandle> root =
        Opened(calls_, calls_.OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (!root) return root.Failure();
    at_ = std::move(*root);
  }
  rest_.insert(rest_.end(), parts.rbegin(), parts.rend());
  return {};
}

bool TWalk::AllowedFor(const struct stat& status) const {
  for (const uid_t owner : owners_) {
    if (status.st_uid != owner) return false;
  }
  return true;
}

TStatus TWalk::Follow(const TFileHandle& link, const struct stat& status) {
  if (++links_ > kMaxLinks) return Refused(std::errc::too_many_symbolic_link_levels);
  const uid_t caller = ::geteuid();
  if (status.st_uid != caller) {
    // In a sticky directory that anyone may write (/tmp), the kernel
    // follows only the caller's links and the directory owner's
    // (fs.protected_symlinks); the walk refuses no less, and does so even
    // where that setting is off.
    struct stat directory {};
    if (calls_.FstatAt(AtFd(), ".", &directory, 0) != 0) return SystemFailure(TFailureKind::kOpen);
    constexpr mode_t kSharedSticky = S_ISVTX | S_IWOTH;
    if ((directory.st_mode & kSharedSticky) == kSharedSticky && status.st_uid != directory.st_uid) {
      return Refused(std::errc::permission_denied);
    }
    if (status.st_uid != 0) owners_.push_back(status.st_uid);
  }
  std::string target(PATH_MAX + 1, '\0');
  const ssize_t got = calls_.ReadLinkAt(link.Fd(), "", target.data(), target.size());
  if (got < 0) return SystemFailure(TFailureKind::kOpen);
  if (got == 0) return Refused(std::errc::no_such_file_or_directory);
  if (static_cast<std::size_t>(got) >= target.size()) {
    return Refused(std::errc::filename_too_long);
  }
  target.resize(static_cast<std::size_t>(got));
  return Push(target);
}

TStatus TWalk::ToLast() {
  while (rest_.size() > 1) {
    const std::string name = std::move(rest_.back());
    rest_.pop_back();
    if (name == ".") continue;
    TResult<TFileHandle> step = Opened(calls_, calls_.OpenAt(AtFd(), name.c_str(), kStepFlags, 0));
    if (!step) return step.Failure();
    struct stat status {};
    if (calls_.Fstat(step->Fd(), &status) != 0) return SystemFailure(TFailureKind::kOpen);
    if (S_ISLNK(status.st_mode)) {
      if (TStatus followed = Follow(*step, status); !followed) return followed;
    } else if (S_ISDIR(status.st_mode)) {
      at_ = std::move(*step);
    } else {
      return Refused(std::errc::not_a_directory);
    }
  }
  return {};
}

// The walk holds its directories for lookups only; what it hands on may be
// flushed and listed.
TResult<TFileHandle> TWalk::HeldDirectory() {
  return Opened(calls_, calls_.OpenAt(AtFd(), ".", kDirectoryFlags, 0));
}

TResult<TFileHandle> TWalk::OpenLast(int flags, mode_t mode) {
  for (;;) {
    if (TStatus walked = ToLast(); !walked) return walked.Failure();
    const std::string& name = rest_.back();
    const bool plain = name == "." || name == "..";
    struct stat status {};
    // Not even opened where the walk already knows it would be refused.
    if (!owners_.empty() && !plain &&
        calls_.FstatAt(AtFd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISLNK(status.st_mode) && !AllowedFor(status)) {
      return Refused(std::errc::permission_denied);
    }
    const int fd = calls_.OpenAt(AtFd(), name.c_str(), flags | O_NOFOLLOW, mode);
    if (fd >= 0) {
      TFileHandle opened(calls_, fd);
      if (!owners_.empty()) {
        if (calls_.Fstat(opened.Fd(), &status) != 0) return SystemFailure(TFailureKind::kOpen);
        if (!AllowedFor(status)) return Refused(std::errc::permission_denied);
      }
      return opened;
    }
    const TFailure failure = SystemFailure(TFailureKind::kOpen);
    // A link refuses O_NOFOLLOW with ELOOP, or O_DIRECTORY first with
    // ENOTDIR; anything else is the open's own answer.
    const int error = failure.reason.value();
    if (plain || (flags & O_NOFOLLOW) != 0 || (error != ELOOP && error != ENOTDIR)) {
      return failure;
    }
    TResult<TFileHandle> link = Opened(calls_, calls_.OpenAt(AtFd(), name.c_str(), kStepFlags, 0));
    if (!link) return link.Failure();
    if (calls_.Fstat(link->Fd(), &status) != 0) return SystemFailure(TFailureKind::kOpen);
    if (!S_ISLNK(status.st_mode)) return failure;
    rest_.pop_back();
    if (TStatus followed = Follow(*link, status); !followed) return followed.Failure();
  }
}

TResult<TResolvedName> TWalk::ResolveLast() {
  for (;;) {
    if (TStatus walked = ToLast(); !walked) return walked.Failure();
    const std::string name = rest_.back();
    if (NamesADirectory(name)) return Refused(std::errc::is_a_directory);
    TResult<TFileHandle> entry = Opened(calls_, calls_.OpenAt(AtFd(), name.c_str(), kStepFlags, 0));
    if (!entry) return entry.Failure();
    struct stat status {};
    if (calls_.Fstat(entry->Fd(), &status) != 0) return SystemFailure(TFailureKind::kOpen);
    if (S_ISLNK(status.st_mode)) {
      rest_.pop_back();
      if (TStatus followed = Follow(*entry, status); !followed) return followed.Failure();
      continue;
    }
    if (!AllowedFor(status)) return Refused(std::errc::permission_denied);
    TResult<TFileHandle> directory = HeldDirectory();
    if (!directory) return directory.Failure();
    return TResolvedName{std::move(*directory), name};
  }
}

TResult<TResolvedName> TWalk::SplitLast() {
  if (TStatus walked = ToLast(); !walked) return walked.Failure();
  TResult<TFileHandle> directory = HeldDirectory();
  if (!directory) return directory.Failure();
  // A name made here is the directory owner's to keep.
  if (!owners_.empty()) {
    struct stat status {};
    if (calls_.Fstat(directory->Fd(), &status) != 0) return SystemFailure(TFailureKind::kOpen);
    if (!AllowedFor(status)) return Refused(std::errc::permission_denied);
  }
  return TResolvedName{std::move(*directory), rest_.back()};
}

}  // namespace

// Each of these first asks the kernel for the whole way at once, refusing
// any link: the usual name has none, and costs no more than it did. Only a
// link, or a path too long for one call, takes the walk.

TResult<TFileHandle> OpenDirectory(TSystemCalls& calls, int at_fd, const std::string& path) {
  const std::string& way = path.empty() ? std::string(".") : path;
  const int fd = calls.OpenAt(at_fd, way.c_str(), kDirectoryFlags | kOpenNoLinks, 0);
  if (fd >= 0 || !NeedsTheWalk(errno)) return Opened(calls, fd);
  TWalk walk(calls, at_fd);
  if (TStatus started = walk.Start(way); !started) return started.Failure();
  return walk.OpenLast(kDirectoryFlags, 0);
}

TResult<TFileHandle> OpenPath(TSystemCalls& calls, const std::string& path, int flags,
                              mode_t mode) {
  const int fd = calls.Open(path.c_str(), flags | kOpenNoLinks, mode);
  if (fd >= 0 || !NeedsTheWalk(errno)) return Opened(calls, fd);
  TWalk walk(calls, AT_FDCWD);
  if (TStatus started = walk.Start(path); !started) return started.Failure();
  return walk.OpenLast(flags, mode);
}

namespace {

// The directory of the name's last component and that component, where
// the way to the directory has no link; nothing where it takes the walk.
TResult<std::optional<TResolvedName>> LinkFreeSplit(TSystemCalls& calls, const std::string& name) {
  TSplitPath split = SplitPath(name);
  if (NamesADirectory(split.base)) return Refused(std::errc::is_a_directory);
  const std::string& way = split.directory.empty() ? std::string(".") : split.directory;
  const int fd = calls.OpenAt(AT_FDCWD, way.c_str(), kDirectoryFlags | kOpenNoLinks, 0);
  if (fd >= 0) {
    return std::optional<TResolvedName>(
        TResolvedName{TFileHandle(calls, fd), std::move(split.base)});
  }
  if (!NeedsTheWalk(errno)) return SystemFailure(TFailureKind::kOpen);
  return std::optional<TResolvedName>();
}

}  // namespace

TResult<TResolvedName> SplitName(TSystemCalls& calls, const std::string& name) {
  TResult<std::optional<TResolvedName>> fast = LinkFreeSplit(calls, name);
  if (!fast) return fast.Failure();
  if (*fast) return std::move(**fast);
  TWalk walk(calls, AT_FDCWD);
  if (TStatus started = walk.Start(name); !started) return started.Failure();
  return walk.SplitLast();
}

TResult<TResolvedName> ResolveName(TSystemCalls& calls, const std::string& name) {
  TResult<std::optional<TResolvedName>> fast = LinkFreeSplit(calls, name);
  if (!fast) return fast.Failure();
  if (!*fast) {
    TWalk walk(calls, AT_FDCWD);
    if (TStatus started = walk.Start(name); !started) return started.Failure();
    return walk.ResolveLast();
  }
  TResolvedName first = std::move(**fast);
  struct stat status {};
  if (calls.FstatAt(first.directory.Fd(), first.base.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return SystemFailure(TFailureKind::kOpen);
  }
  if (!S_ISLNK(status.st_mode)) return first;
  TWalk walk(calls, std::move(first.directory), first.base);
  return walk.ResolveLast();
}

}  // namespace fw
