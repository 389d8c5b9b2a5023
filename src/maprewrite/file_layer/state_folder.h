// The folder of the application's own under the user's state directory
// ($XDG_STATE_HOME, or ~/.local/state), for what must outlive a run but
// has no place beside the file it belongs to. Reading those two variables
// is the one way the environment reaches this program.
#pragma once

#include <optional>
#include <string>

#include "maprewrite/file_layer/file_stream.h"

namespace fw {

// Names the folder; until this is called there is none.
void SetStateFolderName(std::string name);

// The folder's path, whether or not it exists; none when the application
// named no folder or the environment names no absolute state directory.
std::optional<std::string> StateFolderPath();

// Opens the folder, creating it and its missing parents with mode 0700.
// A folder that another user owns, or that others may write, is refused,
// since whoever may put a file there could make us write it. The handle is
// closed (errno set) when there is no such folder.
TFileHandle OpenStateFolder();

}  // namespace fw
