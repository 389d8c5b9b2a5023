// The folders of the application's own where what must outlive a run lies:
// the user's state folder ($XDG_STATE_HOME/NAME, or ~/.local/state/NAME),
// and, for a user whose HOME is not theirs or not set (sudo -u, nobody), a
// private folder /var/tmp/NAME-UID. Reading those two variables is the one
// way the environment reaches this program.
//
// Whatever lies in such a folder is trusted as this user's own, so a folder
// is used only when it is provably private: owned by the user, written by
// nobody else, and reached without a symbolic link that someone else could
// have planted.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "maprewrite/file_layer/stream/file_stream.h"

namespace fw {

class TFileSystem;

enum class TStateFolder {
  kUsers,     // under $XDG_STATE_HOME or ~/.local/state
  kFallback,  // /var/tmp/NAME-UID
};

// Opens the folder. With create, a missing folder and its missing parents
// are made (mode 0700), each new entry flushed into its parent, so that
// whatever is then flushed into the folder survives a crash with it. A
// kOpen failure when the folder cannot be had, is not private, or is not
// held under its own name by the directory above it (reached only through
// a link).
[[nodiscard]] TResult<TFileHandle> OpenStateFolder(const TFileSystem& files, TStateFolder which,
                                                   bool create);

// The folder's path as OpenStateFolder walks it; none where the
// environment names none.
std::optional<std::string> StateFolderPath(const TFileSystem& files, TStateFolder which);

// Opens a folder by a path that StateFolderPath gave, perhaps to a run in
// another environment, as carefully as OpenStateFolder, and never makes it.
[[nodiscard]] TResult<TFileHandle> OpenPrivateFolder(const TFileSystem& files,
                                                     const std::string& path);

struct TOpenedStateFolder {
  TFileHandle handle;
  std::string path;  // as StateFolderPath gives it
};

// Opens, making it where it is missing, the state folder for what must
// outlive a crash or a restart as long as the file open at file_fd does:
// the user's, else the fallback. A folder on a file system that a restart
// empties (tmpfs, ramfs) is passed over for a file that is not on one,
// since what it held would be gone when the file needs it. A kOpen failure
// at once for a shortage or a failing call, which says nothing of whether
// the folder is there; else, where neither can be had, the fallback's
// reason (no_such_file_or_directory where it was passed over).
[[nodiscard]] TResult<TOpenedStateFolder> OpenStateFolderFor(const TFileSystem& files, int file_fd);

// Opens, making it where it is missing, the folder that a note for the
// file open at file_fd is written in: the state folder in its default
// place under the home the system's user database gives this user, else
// the fallback, passed over and failing as OpenStateFolderFor. Never from
// the environment, which another run of the same user may not share (cron,
// sudo -u, a login shell): every run looks here. A lookup in the user
// database that fails is a kOpen failure with its reason; a user with no
// entry there has only the fallback.
[[nodiscard]] TResult<TOpenedStateFolder> OpenNoteFolder(const TFileSystem& files, int file_fd);

// The folders a note for a file's mark may lie in, for OpenPrivateFolder,
// whatever environment wrote it: OpenNoteFolder's two, and this
// environment's state folder, where earlier versions wrote a note beside
// its journal. A kOpen failure where the user database cannot be read: a
// note not looked for is never taken for one that is not there.
[[nodiscard]] TResult<std::vector<std::string>> NoteFolderPaths(const TFileSystem& files);

// Whether the reason says that no private folder is there to be had (none
// named, not private, reached through a foreign link), as opposed to a
// shortage or a failing call, which say nothing of whether one is.
[[nodiscard]] bool IsNoSuchFolder(const std::error_code& reason);

// Success where the directory open at dir_fd, the one a file's name leads
// into, is no state folder: this user's,
// or one in its default place (HOME/.local/state/NAME, /var/tmp/NAME-UID)
// of whoever owns it. What lies there is this program's own: a journal
// rewritten as a map could never finish its file. A kOpen failure for a
// file there, and where a failing call leaves it unknown. Looks at the
// file's directory only; a state folder is opened just for a directory of
// this user's that bears its name.
[[nodiscard]] TStatus NotInStateFolder(const TFileSystem& files, int dir_fd);

// The name of an extended attribute of the application's own in the user
// namespace ("user.NAME.kind", NAME the state folder's), which marks a file
// for a later run; empty where files names no state folder.
std::string MarkName(const TFileSystem& files, const std::string& kind);

}  // namespace fw
