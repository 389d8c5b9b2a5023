#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "maprewrite/file_layer/names/volatile_storage.h"
#include "maprewrite/file_layer/names/volume_key.h"
#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {
namespace {

constexpr std::uint32_t kFuseMagic = 0x65735546;

// Kinds whose inode numbers lie on the disk or the server, so that a
// remount gives a file the one it had.
// overlay shows the number of the file in its layer, which persists where
// the layers keep theirs.
constexpr std::array<std::string_view, 13> kKeepingKinds = {
    "ext2",     "ext3",   "ext4",     "xfs", "btrfs", "f2fs",   "jfs",
    "reiserfs", "nilfs2", "bcachefs", "nfs", "nfs4",  "overlay"};

struct TMount {
  std::string kind;
  std::string source;
  std::string root;   // the folder of the volume mounted
  std::string point;  // where
};

// A name as the mount table writes it, with blanks, tabs, line breaks and
// backslashes as octal escapes.
std::string Unescaped(std::string_view word) {
  std::string name;
  for (std::size_t at = 0; at < word.size(); ++at) {
    if (word[at] == '\\' && at + 3 < word.size() &&
        word.substr(at + 1, 3).find_first_not_of("01234567") == std::string_view::npos) {
      name += static_cast<char>((word[at + 1] - '0') * 64 + (word[at + 2] - '0') * 8 +
                                (word[at + 3] - '0'));
      at += 3;
    } else {
      name += word[at];
    }
  }
  return name;
}

// The mount table's line for the mount, or where the kernel cannot name
// the mount, for the device: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS
// [TAGS...] - KIND SOURCE SUPER"; blanks in a name are escaped, so a word
// never holds one. A btrfs subvolume's files show another device than its
// mount: the mount's own number finds it.
std::optional<TMount> MountOf(std::string_view table, std::optional<std::uint64_t> mount_id,
                              dev_t device) {
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::size_t at = 0; at < table.size();) {
    std::size_t end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    const std::string_view line = table.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    if (mount_id ? line.substr(0, first) != std::to_string(*mount_id)
                 : line.substr(second + 1, wanted.size() + 1) != wanted + " ") {
      continue;
    }
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    std::string_view rest = line.substr(dash + 3);
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) continue;
    TMount mount{std::string(rest.substr(0, blank)), {}, {}, {}};
    rest.remove_prefix(blank + 1);
    mount.source = rest.substr(0, rest.find(' '));
    std::string_view places = line.substr(line.find(' ', second + 1) + 1);
    const std::size_t between = places.find(' ');
    mount.root = Unescaped(places.substr(0, between));
    places.remove_prefix(between + 1);
    mount.point = Unescaped(places.substr(0, places.find(' ')));
    return mount;
  }
  return std::nullopt;
}

// The whole mount table; empty where the system has none to show.
TResult<std::string> MountTable(TSystemCalls& calls) {
  const TFileHandle table(calls, calls.Open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC, 0));
  if (!table.IsOpen()) {
    if (errno == ENOENT || errno == EACCES) return std::string();
    return SystemFailure(TFailureKind::kOpen);
  }
  std::string text;
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t got = calls.Read(table.Fd(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return SystemFailure(TFailureKind::kOpen);
    }
    if (got == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Whether the mount's source names a folder or an image ("/..."), or a
// server ("host:/..." or "//host/..."), rather than a device or nothing.
bool NamesAPlace(std::string_view source) {
  return !source.starts_with("/dev/") &&
         (source.starts_with("/") || source.find(":/") != std::string_view::npos);
}

// The open folder's path from the volume's own root, which stays when the
// volume is mounted elsewhere; empty where the system does not tell it.
std::string PathInVolume(TSystemCalls& calls, int fd, const TMount& mount) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::array<char, PATH_MAX> buffer{};
  const ssize_t got = calls.ReadLinkAt(AT_FDCWD, link.c_str(), buffer.data(), buffer.size());
  if (got <= 0 || static_cast<std::size_t>(got) >= buffer.size()) return {};
  const std::string_view path(buffer.data(), static_cast<std::size_t>(got));
  const std::string_view point = mount.point == "/" ? std::string_view() : mount.point;
  if (!path.starts_with(point) || (path.size() > point.size() && path[point.size()] != '/') ||
      path.ends_with(" (deleted)")) {
    return {};
  }
  std::string below(path.substr(point.size()));
  if (mount.root != "/") below = mount.root + below;
  return below.empty() ? "/" : below;
}

}  // namespace

TResult<TVolumeKey> VolumeKeyOf(TSystemCalls& calls, int fd, const struct stat& status) {
  struct statfs system {};
  if (calls.Fstatfs(fd, &system) != 0) return SystemFailure(TFailureKind::kOpen);
  const TResult<std::string> table = MountTable(calls);
  if (!table) return table.Failure();
  struct statx extended {};
  std::optional<std::uint64_t> mount_id;
  if (calls.Statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) == 0 &&
      (extended.stx_mask & STATX_MNT_ID) != 0) {
    mount_id = extended.stx_mnt_id;
  }
  const std::optional<TMount> mount = MountOf(*table, mount_id, status.st_dev);
  if (!mount) return TVolumeKey{};
  const auto type = static_cast<std::uint32_t>(system.f_type);
  TVolumeKey key;
  key.key = mount->kind + " " + std::to_string(type) + " " + std::to_string(system.f_bsize);
  if (IsEmptiedByRestart(type)) {
    // Nothing on it outlives a restart, and two of them number their files
    // alike: the device tells them apart while they last.
    key.key += " " + std::to_string(status.st_dev);
    key.keeps_inodes = true;
  } else if (NamesAPlace(mount->source)) {
    // A folder, an image or a server stays where it was named, while the
    // size it reports may change with what it mirrors.
    key.key += " " + mount->source;
  } else {
    // A device's name may change with a restart, and a mere word (fusefat)
    // tells no volume from another; the size does.
    key.key += " " + std::to_string(system.f_blocks) + " " + std::to_string(system.f_files);
  }
  key.path = PathInVolume(calls, fd, *mount);
  if (std::find(kKeepingKinds.begin(), kKeepingKinds.end(), mount->kind) != kKeepingKinds.end()) {
    key.keeps_inodes = true;
  }
  // bindfs passes the inode numbers of the folder it mirrors through, and
  // names its mount after that folder; so does ntfs-3g after its image,
  // with the numbers of its file records. Other FUSE programs name their
  // kind (fuse.fusefat, fuseblk), and exFAT's and vfat's number files as
  // they are looked up.
  if (type == kFuseMagic &&
      (mount->kind == "fuse.bindfs" || (mount->kind == "fuse" && mount->source.starts_with("/")))) {
    key.keeps_inodes = true;
  }
  return key;
}

}  // namespace fw
