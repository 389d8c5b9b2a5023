#include "maprewrite/file_layer/name_resolution_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "maprewrite/file_layer/system_calls_linux.h"

namespace fw {
namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
// A piece short enough for one call, with room to spare.
constexpr std::size_t kPieceLength = PATH_MAX / 2;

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

TResult<TFileHandle> Failed(std::errc reason) { return FailureOf(TFailureKind::kOpen, reason); }

}  // namespace

TResult<TFileHandle> OpenDirectory(TSystemCalls& calls, int at_fd, const std::string& path) {
  if (path.empty()) return Opened(calls, calls.OpenAt(at_fd, ".", kDirectoryFlags, 0));
  const int fd = calls.OpenAt(at_fd, path.c_str(), kDirectoryFlags, 0);
  if (fd >= 0 || errno != ENAMETOOLONG) return Opened(calls, fd);
  // Too long for one call: a piece at a time, each cut at a slash, each
  // resolved by the kernel relative to the one before, links and all.
  std::size_t at = 0;
  int from = at_fd;
  TFileHandle directory;
  if (path[0] == '/') {
    TResult<TFileHandle> root = Opened(calls, calls.OpenAt(AT_FDCWD, "/", kDirectoryFlags, 0));
    if (!root) return root;
    directory = std::move(*root);
    from = directory.Fd();
    at = 1;
  }
  while (at < path.size()) {
    std::size_t end = std::min(path.size(), at + kPieceLength);
    if (end < path.size()) {
      const std::size_t slash = path.rfind('/', end);
      if (slash == std::string::npos || slash <= at) {
        return Failed(std::errc::filename_too_long);  // one component longer than any name
      }
      end = slash;
    }
    TResult<TFileHandle> next =
        Opened(calls, calls.OpenAt(from, path.substr(at, end - at).c_str(), kDirectoryFlags, 0));
    if (!next) return next;
    directory = std::move(*next);
    from = directory.Fd();
    at = end + 1;
  }
  return directory;
}

TResult<TFileHandle> OpenPath(TSystemCalls& calls, const std::string& path, int flags,
                              mode_t mode) {
  const int fd = calls.Open(path.c_str(), flags, mode);
  if (fd >= 0 || errno != ENAMETOOLONG) return Opened(calls, fd);
  const TSplitPath split = SplitPath(path);
  const TResult<TFileHandle> directory = OpenDirectory(calls, AT_FDCWD, split.directory);
  if (!directory) return directory.Failure();
  return Opened(calls, calls.OpenAt(directory->Fd(), split.base.c_str(), flags, mode));
}

namespace {

bool NamesADirectory(const std::string& base) {
  return base.empty() || base == "." || base == "..";
}

}  // namespace

TResult<TResolvedName> SplitName(TSystemCalls& calls, const std::string& name) {
  TSplitPath split = SplitPath(name);
  if (NamesADirectory(split.base)) return FailureOf(TFailureKind::kOpen, std::errc::is_a_directory);
  TResult<TFileHandle> directory = OpenDirectory(calls, AT_FDCWD, split.directory);
  if (!directory) return directory.Failure();
  return TResolvedName{std::move(*directory), std::move(split.base)};
}

TResult<TResolvedName> ResolveName(TSystemCalls& calls, const std::string& name) {
  TResult<TResolvedName> first = SplitName(calls, name);
  if (!first) return first;
  TResolvedName resolved = std::move(*first);
  TSplitPath split;
  for (int links = 0;; ++links) {
    if (NamesADirectory(resolved.base)) {
      // names a directory, not a file in one
      return FailureOf(TFailureKind::kOpen, std::errc::is_a_directory);
    }
    struct stat status {};
    if (calls.FstatAt(resolved.directory.Fd(), resolved.base.c_str(), &status,
                      AT_SYMLINK_NOFOLLOW) != 0) {
      return SystemFailure(TFailureKind::kOpen);
    }
    if (!S_ISLNK(status.st_mode)) return resolved;
    if (links == kMaxLinks)
      return FailureOf(TFailureKind::kOpen, std::errc::too_many_symbolic_link_levels);
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t got = calls.ReadLinkAt(resolved.directory.Fd(), resolved.base.c_str(),
                                         target.data(), target.size());
    if (got < 0) return SystemFailure(TFailureKind::kOpen);
    if (got == 0 || static_cast<std::size_t>(got) >= target.size()) {
      // changed while it was read
      return FailureOf(TFailureKind::kOpen, std::errc::too_many_symbolic_link_levels);
    }
    target.resize(static_cast<std::size_t>(got));
    split = SplitPath(target);
    if (!split.directory.empty()) {
      TResult<TFileHandle> directory =
          OpenDirectory(calls, resolved.directory.Fd(), split.directory);
      if (!directory) return directory.Failure();
      resolved.directory = std::move(*directory);
    }
    resolved.base = std::move(split.base);
  }
}

}  // namespace fw
