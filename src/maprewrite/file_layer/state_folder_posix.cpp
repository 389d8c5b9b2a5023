#include "maprewrite/file_layer/state_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <utility>

#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/system_calls_linux.h"

namespace fw {
namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;

// An absolute path from the environment; a relative one is to be ignored.
std::optional<std::string> AbsoluteVariable(const char* name) {
  const char* value = ::getenv(name);  // NOLINT(concurrency-mt-unsafe): read on the main thread
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> FolderPath(const std::string& folder_name, TStateFolder which) {
  if (folder_name.empty()) return std::nullopt;
  if (which == TStateFolder::kFallback) {
    return "/var/tmp/" + folder_name + "-" + std::to_string(::geteuid());
  }
  if (auto state = AbsoluteVariable("XDG_STATE_HOME")) return *state + "/" + folder_name;
  if (auto home = AbsoluteVariable("HOME")) return *home + "/.local/state/" + folder_name;
  return std::nullopt;
}

void AppendComponents(std::deque<std::string>& to, const std::string& path, bool at_front) {
  std::deque<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.emplace_back(path, at, end - at);
    at = end + 1;
  }
  if (at_front) {
    to.insert(to.begin(), parts.begin(), parts.end());
  } else {
    to.insert(to.end(), parts.begin(), parts.end());
  }
}

// Nobody but root and this user may change what the directory holds.
bool IsTrustedDirectory(TSystemCalls& calls, int dir_fd) {
  struct stat status {};
  return calls.Fstat(dir_fd, &status) == 0 &&
         (status.st_uid == 0 || status.st_uid == ::geteuid()) && (status.st_mode & 022) == 0;
}

TResult<TFileHandle> Fail(std::errc reason) { return FailureOf(TFailureKind::kOpen, reason); }

TResult<TFileHandle> Failed() { return SystemFailure(TFailureKind::kOpen); }

// Walks the absolute path one component at a time, each opened relative to
// the one before and never through a link, so that nothing renamed or
// swapped meanwhile can lead elsewhere. A symbolic link on the way is
// followed only where it lies in a directory that only root or this user
// may write (/home as a link, say): nobody else can have planted it.
TResult<TFileHandle> OpenPrivatePath(TSystemCalls& calls, const std::string& path, bool create) {
  TFileHandle dir(calls, calls.Open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!dir.IsOpen()) return Failed();
  std::deque<std::string> rest;
  AppendComponents(rest, path, false);
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..")
      return Fail(std::errc::invalid_argument);  // a state directory is named plainly
    struct stat status {};
    if (calls.FstatAt(dir.Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !create) return Failed();
      if (calls.MkdirAt(dir.Fd(), name.c_str(), 0700) != 0 && errno != EEXIST) return Failed();
      // The new entry must outlive a crash as long as what goes into it.
      if (calls.Fsync(dir.Fd()) != 0) return Failed();
    } else if (S_ISLNK(status.st_mode)) {
      if (!IsTrustedDirectory(calls, dir.Fd()) || ++links > kMaxLinks) {
        return Fail(std::errc::too_many_symbolic_link_levels);
      }
      std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
      const ssize_t got = ::readlinkat(dir.Fd(), name.c_str(), target.data(), target.size());
      if (got <= 0 || static_cast<std::size_t>(got) >= target.size()) {
        return Fail(std::errc::too_many_symbolic_link_levels);
      }
      target.resize(static_cast<std::size_t>(got));
      if (target[0] == '/') {
        dir = TFileHandle(calls, calls.Open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (!dir.IsOpen()) return Failed();
      }
      AppendComponents(rest, target, true);
      continue;
    }
    TFileHandle next(calls, calls.OpenAt(dir.Fd(), name.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!next.IsOpen()) return Failed();
    dir = std::move(next);
  }
  struct stat status {};
  if (calls.Fstat(dir.Fd(), &status) != 0) return Failed();
  // Whoever else may put a file here could make us write it into a file.
  if (status.st_uid != ::geteuid() || (status.st_mode & 022) != 0) {
    return Fail(std::errc::operation_not_permitted);
  }
  return dir;
}

}  // namespace

std::string MarkName(const TFileSystem& files, const std::string& kind) {
  if (files.StateFolderName().empty()) return {};
  return "user." + files.StateFolderName() + "." + kind;
}

TResult<TFileHandle> OpenStateFolder(const TFileSystem& files, TStateFolder which, bool create) {
  const std::optional<std::string> path = FolderPath(files.StateFolderName(), which);
  if (!path) return Fail(std::errc::no_such_file_or_directory);
  return OpenPrivatePath(files.Calls(), *path, create);
}

std::optional<std::string> StateFolderPath(const TFileSystem& files, TStateFolder which) {
  return FolderPath(files.StateFolderName(), which);
}

TResult<TFileHandle> OpenPrivateFolder(const TFileSystem& files, const std::string& path) {
  if (path.empty() || path[0] != '/') return Fail(std::errc::no_such_file_or_directory);
  return OpenPrivatePath(files.Calls(), path, false);
}

}  // namespace fw
