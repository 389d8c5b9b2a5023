#include "maprewrite/file_layer/names/state_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "maprewrite/file_layer/names/volatile_storage.h"
#include "maprewrite/file_layer/stream/name_resolution_posix.h"
#include "maprewrite/file_layer/sys/file_system.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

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

// The folder's own name, the last component of its path, for the user.
std::string OwnName(const std::string& folder_name, TStateFolder which, uid_t user = ::geteuid()) {
  if (which == TStateFolder::kFallback) return folder_name + "-" + std::to_string(user);
  return folder_name;
}

std::optional<std::string> FolderPath(const std::string& folder_name, TStateFolder which) {
  if (folder_name.empty()) return std::nullopt;
  const std::string own = OwnName(folder_name, which);
  if (which == TStateFolder::kFallback) return "/var/tmp/" + own;
  if (auto state = AbsoluteVariable("XDG_STATE_HOME")) return *state + "/" + own;
  if (auto home = AbsoluteVariable("HOME")) return *home + "/.local/state/" + own;
  return std::nullopt;
}

bool IsSameInode(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Reasons that say there is no such private folder, as opposed to a
// shortage or a failing disk, which say nothing about whether there is.
bool IsAbsence(const std::error_code& reason) {
  static constexpr std::errc kAbsent[] = {std::errc::no_such_file_or_directory,
                                          std::errc::not_a_directory,
                                          std::errc::permission_denied,
                                          std::errc::operation_not_permitted,
                                          std::errc::too_many_symbolic_link_levels,
                                          std::errc::filename_too_long,
                                          std::errc::invalid_argument,
                                          std::errc::read_only_file_system,
                                          std::errc::is_a_directory};
  for (const std::errc absent : kAbsent) {
    if (reason == absent) return true;
  }
  return false;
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
TResult<TFileHandle> OpenPrivatePath(TSystemCalls& calls, const std::string& path,
                                     const std::string& own_name, bool create) {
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
      const ssize_t got = calls.ReadLinkAt(dir.Fd(), name.c_str(), target.data(), target.size());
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
  // Held under its own name by the directory above it, not only through a
  // link: a file's directory is then told from a state folder by its name,
  // without opening the folder (NotInStateFolder).
  struct stat named {};
  if (calls.FstatAt(dir.Fd(), ("../" + own_name).c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Failed();
    return Fail(std::errc::too_many_symbolic_link_levels);
  }
  if (!IsSameInode(named, status)) return Fail(std::errc::too_many_symbolic_link_levels);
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
  return OpenPrivatePath(files.Calls(), *path, OwnName(files.StateFolderName(), which), create);
}

namespace {

// Where a folder may be had: its path, where there is one, and its own name.
struct TFolderPlace {
  std::optional<std::string> path;
  std::string own;
};

// The first of the places whose folder can be had, made where it is
// missing, for what must last as long as the file open at file_fd.
TResult<TOpenedStateFolder> OpenLastingFolder(TSystemCalls& calls, int file_fd,
                                              const std::vector<TFolderPlace>& places) {
  const TResult<bool> file_volatile = IsEmptiedByRestart(calls, file_fd);
  if (!file_volatile) return file_volatile.Failure();
  std::optional<TFailure> failure;
  for (const TFolderPlace& place : places) {
    const std::optional<std::string>& path = place.path;
    TResult<TFileHandle> folder = Fail(std::errc::no_such_file_or_directory);
    // A mark, which names the folder, holds no longer a path than this.
    if (path && path->size() > PATH_MAX) folder = Fail(std::errc::filename_too_long);
    if (path && path->size() <= PATH_MAX) folder = OpenPrivatePath(calls, *path, place.own, true);
    if (folder) {
      const TResult<bool> folder_volatile = IsEmptiedByRestart(calls, folder->Fd());
      if (!folder_volatile) return folder_volatile.Failure();
      if (*file_volatile || !*folder_volatile) {
        return TOpenedStateFolder{std::move(*folder), *path};
      }
      // What would finish the file after a restart would be gone by then.
      folder = Fail(std::errc::no_such_file_or_directory);
    }
    // A shortage is what the caller must hear, not a reason to look on.
    if (!IsAbsence(folder.Failure().reason)) return folder.Failure();
    failure = folder.Failure();
  }
  return *failure;
}

// Room enough for any entry a user database gives, however long its fields.
constexpr std::size_t kMaxEntrySize = std::size_t{1} << 20;

// The home the system's user database gives this user; none where it has
// no entry for the user, or one without an absolute home. A kOpen failure
// where the lookup itself fails (memory, descriptors, a failing disk, a
// directory service out of reach): the home is then unknown, not absent.
TResult<std::optional<std::string>> SystemHome(TSystemCalls& calls) {
  std::vector<char> buffer(std::size_t{4096});
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = calls.Getpwuid(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxEntrySize) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    // What the lookup returns for a user it has no entry for.
    if (error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM) {
      if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::optional<std::string>();
      }
      return std::optional<std::string>(found->pw_dir);
    }
    errno = error;
    return SystemFailure(TFailureKind::kOpen);
  }
}

// The state folder in its default place under the system's home, and the
// fallback: where a note is written, whatever the environment says.
TResult<std::vector<TFolderPlace>> NotePlaces(const TFileSystem& files) {
  const std::string& folder_name = files.StateFolderName();
  std::vector<TFolderPlace> places;
  if (folder_name.empty()) return places;
  const TResult<std::optional<std::string>> home = SystemHome(files.Calls());
  if (!home) return home.Failure();
  if (*home) {
    places.push_back({**home + "/.local/state/" + folder_name, folder_name});
  }
  places.push_back({FolderPath(folder_name, TStateFolder::kFallback),
                    OwnName(folder_name, TStateFolder::kFallback)});
  return places;
}

}  // namespace

bool IsNoSuchFolder(const std::error_code& reason) { return IsAbsence(reason); }

TResult<TOpenedStateFolder> OpenStateFolderFor(const TFileSystem& files, int file_fd) {
  std::vector<TFolderPlace> places;
  for (const TStateFolder which : {TStateFolder::kUsers, TStateFolder::kFallback}) {
    places.push_back(
        {FolderPath(files.StateFolderName(), which), OwnName(files.StateFolderName(), which)});
  }
  return OpenLastingFolder(files.Calls(), file_fd, places);
}

TResult<TOpenedStateFolder> OpenNoteFolder(const TFileSystem& files, int file_fd) {
  const TResult<std::vector<TFolderPlace>> places = NotePlaces(files);
  if (!places) return places.Failure();
  if (places->empty()) return FailureOf(TFailureKind::kOpen, std::errc::no_such_file_or_directory);
  return OpenLastingFolder(files.Calls(), file_fd, *places);
}

TResult<std::vector<std::string>> NoteFolderPaths(const TFileSystem& files) {
  const TResult<std::vector<TFolderPlace>> places = NotePlaces(files);
  if (!places) return places.Failure();
  std::vector<std::string> paths;
  const auto add = [&paths](const std::optional<std::string>& path) {
    if (path && std::find(paths.begin(), paths.end(), *path) == paths.end()) {
      paths.push_back(*path);
    }
  };
  for (const TFolderPlace& place : *places) add(place.path);
  add(FolderPath(files.StateFolderName(), TStateFolder::kUsers));
  return paths;
}

namespace {

// The entry's status; none where there is no such entry, or none that
// this user may see, a kOpen failure where the look itself fails.
TResult<std::optional<struct stat>> Look(TSystemCalls& calls, int dir_fd, const char* name,
                                         int flags = AT_SYMLINK_NOFOLLOW) {
  struct stat status {};
  if (calls.FstatAt(dir_fd, name, &status, flags) == 0) return {status};
  if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return std::optional<struct stat>();
  return SystemFailure(TFailureKind::kOpen);
}

TResult<bool> IsSameEntry(TSystemCalls& calls, int dir_fd, const char* one, const char* other) {
  const TResult<std::optional<struct stat>> first = Look(calls, dir_fd, one);
  if (!first) return first.Failure();
  const TResult<std::optional<struct stat>> second = Look(calls, dir_fd, other);
  if (!second) return second.Failure();
  return *first && *second && IsSameInode(**first, **second);
}

// Whether the directory, named as a state folder, lies where its owner's
// would without a variable to say otherwise: HOME/.local/state/NAME, or
// /var/tmp/NAME-UID. So are the folders of other users known (a find
// over /home run by root), and the user's own of another environment.
TResult<bool> IsInDefaultPlace(TSystemCalls& calls, int dir_fd, TStateFolder which) {
  if (which == TStateFolder::kFallback) {
    const TResult<std::optional<struct stat>> parent = Look(calls, dir_fd, "..");
    if (!parent) return parent.Failure();
    const TResult<std::optional<struct stat>> var_tmp = Look(calls, AT_FDCWD, "/var/tmp", 0);
    if (!var_tmp) return var_tmp.Failure();
    return *parent && *var_tmp && IsSameInode(**parent, **var_tmp);
  }
  const TResult<bool> in_state = IsSameEntry(calls, dir_fd, "..", "../../state");
  if (!in_state || !*in_state) return in_state;
  return IsSameEntry(calls, dir_fd, "../..", "../../../.local");
}

}  // namespace

TStatus NotInStateFolder(const TFileSystem& files, int dir_fd) {
  if (files.StateFolderName().empty()) return {};
  TSystemCalls& calls = files.Calls();
  struct stat directory {};
  if (calls.Fstat(dir_fd, &directory) != 0) return SystemFailure(TFailureKind::kOpen);
  // A state folder is never a directory that anyone but its owner may
  // write, and is held by its parent under its own name: any other is told
  // apart without opening a state folder.
  if ((directory.st_mode & 022) != 0) return {};
  const TStatus refused = FailureOf(TFailureKind::kOpen, std::errc::operation_not_permitted);
  for (const TStateFolder which : {TStateFolder::kUsers, TStateFolder::kFallback}) {
    const std::string own = "../" + OwnName(files.StateFolderName(), which, directory.st_uid);
    struct stat named {};
    if (calls.FstatAt(dir_fd, own.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return SystemFailure(TFailureKind::kOpen);
    }
    if (!IsSameInode(named, directory)) continue;
    const TResult<bool> default_place = IsInDefaultPlace(calls, dir_fd, which);
    if (!default_place) return default_place.Failure();
    if (*default_place) return refused;
    // This user's folder where the environment puts it.
    if (directory.st_uid != ::geteuid()) continue;
    const TResult<TFileHandle> folder = OpenStateFolder(files, which, false);
    if (!folder) {
      if (IsAbsence(folder.Failure().reason)) continue;
      return folder.Failure();
    }
    struct stat status {};
    if (calls.Fstat(folder->Fd(), &status) != 0) return SystemFailure(TFailureKind::kOpen);
    if (IsSameInode(status, directory)) return refused;
  }
  return {};
}

std::optional<std::string> StateFolderPath(const TFileSystem& files, TStateFolder which) {
  return FolderPath(files.StateFolderName(), which);
}

TResult<TFileHandle> OpenPrivateFolder(const TFileSystem& files, const std::string& path) {
  if (path.empty() || path[0] != '/') return Fail(std::errc::no_such_file_or_directory);
  // Anyone who may write a file may write its mark: a path from a mark
  // leads only to a folder that bears this user's state folder's name (or
  // is the fallback itself), never to another of the user's folders where
  // a file of a journal's name could lie.
  const std::string own = path.substr(path.rfind('/') + 1);
  const std::string& folder_name = files.StateFolderName();
  const bool users = own == OwnName(folder_name, TStateFolder::kUsers);
  const bool fallback = path == FolderPath(folder_name, TStateFolder::kFallback);
  if (folder_name.empty() || (!users && !fallback)) {
    return Fail(std::errc::no_such_file_or_directory);
  }
  return OpenPrivatePath(files.Calls(), path, own, false);
}

}  // namespace fw
