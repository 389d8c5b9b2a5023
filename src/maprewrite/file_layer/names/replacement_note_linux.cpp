#include "maprewrite/file_layer/names/replacement_note_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "maprewrite/file_layer/names/volume_key.h"
#include "maprewrite/file_layer/sys/system_calls_linux.h"

namespace fw {
namespace {

constexpr std::string_view kNoteVersion = "v3";
// Named from the device, which a FUSE file system changes on every mount.
constexpr std::string_view kDeviceNoteVersion = "v2";
constexpr std::string_view kNoteExtension = ".replacing";
// Any note fits well within this: a temporary's name and a base name, or a
// journal's mark, which holds a folder's path.
constexpr std::size_t kMaxNoteSize = PATH_MAX + 1024;
constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325u;
constexpr std::uint64_t kFnvPrime = 0x100000001B3u;

void Mix(std::uint64_t& hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
}

// "v3 DEVICE DIRECTORY OLD NEW TEMPORARY\nBASE\nFORM FOLDER VOLUME", FORM
// being "inodes" or "names", FOLDER the digits of the folder's path in the
// volume or "-"; or where the device names it, "v2 DEVICE DIRECTORY OLD NEW
// TEMPORARY\nBASE".
constexpr std::string_view kInodesForm = "inodes";
constexpr std::string_view kNamesForm = "names";

std::string NoteText(const TReplacementNote& note) {
  const bool by_device = note.volume.empty();
  std::string text = std::string(by_device ? kDeviceNoteVersion : kNoteVersion) + " " +
                     std::to_string(note.dir_dev) + " " + std::to_string(note.dir_inode) + " " +
                     std::to_string(note.old_inode) + " " + std::to_string(note.new_inode) + " " +
                     note.temporary + "\n" + note.base_name;
  if (by_device) return text;
  return text + "\n" + std::string(note.inodes_kept ? kInodesForm : kNamesForm) + " " +
         (note.folder.empty() ? std::string("-") : note.folder) + " " + note.volume;
}

template <typename T>
bool ParseNumber(std::string_view& text, T& value) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos || blank == 0) return false;
  const auto result = std::from_chars(text.data(), text.data() + blank, value);
  if (result.ec != std::errc() || result.ptr != text.data() + blank) return false;
  text.remove_prefix(blank + 1);
  return true;
}

std::optional<TReplacementNote> ParseNote(std::string_view text) {
  TReplacementNote note;
  const bool by_device = text.starts_with(std::string(kDeviceNoteVersion) + " ");
  if (!by_device && !text.starts_with(std::string(kNoteVersion) + " ")) return std::nullopt;
  text.remove_prefix(kNoteVersion.size() + 1);
  if (!ParseNumber(text, note.dir_dev) || !ParseNumber(text, note.dir_inode) ||
      !ParseNumber(text, note.old_inode) || !ParseNumber(text, note.new_inode)) {
    return std::nullopt;
  }
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos || line_end == 0) return std::nullopt;
  note.temporary = text.substr(0, line_end);
  text.remove_prefix(line_end + 1);
  if (!by_device) {
    const std::size_t base_end = text.find('\n');
    if (base_end == std::string_view::npos) return std::nullopt;
    std::string_view form = text.substr(base_end + 1);
    text = text.substr(0, base_end);
    note.inodes_kept = form.starts_with(std::string(kInodesForm) + " ");
    if (!note.inodes_kept && !form.starts_with(std::string(kNamesForm) + " ")) {
      return std::nullopt;
    }
    form.remove_prefix(form.find(' ') + 1);
    const std::size_t blank = form.find(' ');
    if (blank == std::string_view::npos || blank == 0 || blank + 1 == form.size()) {
      return std::nullopt;
    }
    if (form.substr(0, blank) != "-") note.folder = form.substr(0, blank);
    note.volume = form.substr(blank + 1);
  }
  note.base_name = text;
  if (note.temporary.find('/') != std::string::npos ||
      note.base_name.find_first_of("/\n") != std::string::npos ||
      note.volume.find('\n') != std::string::npos) {
    return std::nullopt;
  }
  return note;
}

// Whether the note read under the form's name is the one for the
// directory with status dir. One named from the volume and base name alone
// may be another directory's file's of that name: the temporary it names
// is looked for in this directory, and proven, before anything is done.
bool Matches(const TReplacementNote& note, const TReplacementNote& form, const struct stat& dir) {
  if (note.volume != form.volume || note.inodes_kept != form.inodes_kept ||
      note.folder != form.folder || note.base_name != form.base_name) {
    return false;
  }
  if (form.volume.empty()) return note.dir_dev == dir.st_dev && note.dir_inode == dir.st_ino;
  return !form.inodes_kept || note.dir_inode == dir.st_ino;
}

}  // namespace

std::string NoteFileName(std::string_view key, std::string_view extension) {
  return NoteDigits(key) + std::string(extension);
}

std::string NoteDigits(std::string_view bytes) {
  std::uint64_t hash = kFnvOffset;
  Mix(hash, bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(16, '0');
  for (char& c : name) {
    c = kHex[hash & 0xF];
    hash >>= 4;
  }
  return name;
}

TStatus WriteNoteFile(TSystemCalls& calls, int folder_fd, const std::string& name,
                      std::string_view text, bool exclusive) {
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (exclusive ? O_EXCL : O_TRUNC);
  const TFileHandle file(calls, calls.OpenAt(folder_fd, name.c_str(), flags, 0600));
  if (!file.IsOpen()) return SystemFailure(TFailureKind::kCreate);
  // Its entry must be on disk before what it tells of.
  TStatus written = WriteFullyAt(calls, file.Fd(), text, 0);
  if (written && (calls.Fsync(file.Fd()) != 0 || calls.Fsync(folder_fd) != 0)) {
    written = SystemFailure(TFailureKind::kCreate);
  }
  if (!written) {
    (void)calls.UnlinkAt(folder_fd, name.c_str(), 0);
    return AsKind(written.Failure(), TFailureKind::kCreate);
  }
  return {};
}

TResult<std::optional<std::string>> ReadNoteFile(TSystemCalls& calls, int folder_fd,
                                                 const std::string& name) {
  const TFileHandle file(
      calls, calls.OpenAt(folder_fd, name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
  if (!file.IsOpen()) {
    // No note, or a link where one would be: none of ours.
    if (errno == ENOENT || errno == ELOOP) return std::optional<std::string>();
    return SystemFailure(TFailureKind::kOpen);
  }
  struct stat status {};
  if (calls.Fstat(file.Fd(), &status) != 0) return SystemFailure(TFailureKind::kOpen);
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) {
    return std::optional<std::string>();
  }
  std::string text(kMaxNoteSize, '\0');
  const TResult<std::size_t> got = ReadFullyAt(calls, file.Fd(), text.data(), text.size(), 0);
  if (!got) return AsKind(got.Failure(), TFailureKind::kOpen);
  if (*got >= text.size()) return std::optional<std::string>();
  text.resize(*got);
  return std::optional<std::string>(std::move(text));
}

int RemoveNoteFile(TSystemCalls& calls, int folder_fd, const std::string& name) {
  if (calls.UnlinkAt(folder_fd, name.c_str(), 0) != 0) return -1;
  return calls.Fsync(folder_fd);
}

// The note of one file, whatever path reached it.
std::string NoteName(const TReplacementNote& note) {
  std::string key;
  if (note.volume.empty()) {
    key = std::to_string(note.dir_dev) + " " + std::to_string(note.dir_inode);
  } else if (note.inodes_kept) {
    key = "volume " + note.volume + " " + std::to_string(note.dir_inode);
  } else {
    key = "names " + note.volume + " " + note.folder;
  }
  return NoteFileName(key + " " + note.base_name, kNoteExtension);
}

TStatus SetNoteVolume(TSystemCalls& calls, int dir_fd, const struct stat& dir,
                      TReplacementNote& note) {
  const TResult<TVolumeKey> volume = VolumeKeyOf(calls, dir_fd, dir);
  if (!volume) return AsKind(volume.Failure(), TFailureKind::kCreate);
  note.volume = volume->key;
  note.inodes_kept = volume->keeps_inodes;
  // What tells the folder from others where its inode number may change.
  note.folder = note.inodes_kept || volume->path.empty() ? "" : NoteDigits(volume->path);
  return {};
}

bool IsOfThisMount(const TReplacementNote& note, const struct stat& dir) {
  return note.dir_dev == dir.st_dev && note.dir_inode == dir.st_ino;
}

TStatus WriteNote(const TFileSystem& files, const TReplacementNote& note, int dir_fd,
                  TFileHandle& folder) {
  TSystemCalls& calls = files.Calls();
  if (!folder.IsOpen()) {
    // Where a restart empties the folder but not the directory, the note
    // would be gone when the leftover it names is still there.
    TResult<TOpenedStateFolder> opened = OpenNoteFolder(files, dir_fd);
    if (!opened) {
      if (!IsNoSuchFolder(opened.Failure().reason)) {
        return AsKind(opened.Failure(), TFailureKind::kCreate);
      }
      return {};
    }
    folder = std::move(opened->handle);
  }
  return WriteNoteFile(calls, folder.Fd(), NoteName(note), NoteText(note), false);
}

void ForgetNote(const TFileSystem& files, int folder_fd, const std::string& name) {
  (void)files.Calls().UnlinkAt(folder_fd, name.c_str(), 0);
}

std::optional<TFoundNote> FindNote(const TFileSystem& files, int dir_fd, const struct stat& dir,
                                   const std::string& base_name) {
  TSystemCalls& calls = files.Calls();
  // The name this build gives, then the one of the previous release's. A
  // key that cannot be read leaves its note where it lies, as any note not
  // read: the leftover it names stays.
  TReplacementNote wanted;
  wanted.dir_dev = dir.st_dev;
  wanted.dir_inode = dir.st_ino;
  wanted.base_name = base_name;
  std::vector<TReplacementNote> forms;
  if (TReplacementNote lasting = wanted;
      SetNoteVolume(calls, dir_fd, dir, lasting) && !lasting.volume.empty()) {
    forms.push_back(lasting);
    // Where the folder's path could not be told to the run that wrote it.
    if (!lasting.folder.empty()) {
      forms.push_back(lasting);
      forms.back().folder.clear();
    }
  }
  forms.push_back(wanted);
  // Unread, the user database leaves the note unknown, and the leftover it
  // would lead to stays.
  const TResult<std::vector<std::string>> paths = NoteFolderPaths(files);
  if (!paths) return std::nullopt;
  for (const std::string& path : *paths) {
    TResult<TFileHandle> folder = OpenPrivateFolder(files, path);
    if (!folder) continue;
    for (const TReplacementNote& form : forms) {
      const std::string name = NoteName(form);
      const TResult<std::optional<std::string>> text = ReadNoteFile(calls, folder->Fd(), name);
      if (!text || !*text) continue;
      std::optional<TReplacementNote> note = ParseNote(**text);
      // Another file's, under the same digits, is left to it.
      if (note && !Matches(*note, form, dir)) continue;
      if (!note) {
        (void)calls.UnlinkAt(folder->Fd(), name.c_str(), 0);
        continue;
      }
      return TFoundNote{std::move(*note), std::move(*folder), name};
    }
  }
  return std::nullopt;
}

}  // namespace fw
