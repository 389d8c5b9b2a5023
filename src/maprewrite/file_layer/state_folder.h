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

#include "maprewrite/file_layer/file_stream.h"

namespace fw {

class TFileSystem;

enum class TStateFolder {
  kUsers,     // under $XDG_STATE_HOME or ~/.local/state
  kFallback,  // /var/tmp/NAME-UID
};

// Opens the folder. With create, a missing folder and its missing parents
// are made (mode 0700), each new entry flushed into its parent, so that
// whatever is then flushed into the folder survives a crash with it. A
// kOpen failure when the folder cannot be had or is not private.
[[nodiscard]] TResult<TFileHandle> OpenStateFolder(const TFileSystem& files, TStateFolder which,
                                                   bool create);

// The folder's path as OpenStateFolder walks it; none where the
// environment names none.
std::optional<std::string> StateFolderPath(const TFileSystem& files, TStateFolder which);

// Opens a folder by a path that StateFolderPath gave, perhaps to a run in
// another environment, as carefully as OpenStateFolder, and never makes it.
[[nodiscard]] TResult<TFileHandle> OpenPrivateFolder(const TFileSystem& files,
                                                     const std::string& path);

// The name of an extended attribute of the application's own in the user
// namespace ("user.NAME.kind", NAME the state folder's), which marks a file
// for a later run; empty where files names no state folder.
std::string MarkName(const TFileSystem& files, const std::string& kind);

}  // namespace fw
