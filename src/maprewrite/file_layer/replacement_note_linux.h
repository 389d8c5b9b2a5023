// Where a file system keeps no extended attributes, nothing on a file can
// lead a later run to the new file beside it. The note takes the mark's
// place: a small file in the state folder, named from the directory's
// identity and the file's name, so that a later run finds it with one
// open, never by reading a directory. It is written and flushed before the
// new file gets a name, and removed once the directory holds the outcome.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/state_folder.h"

namespace fw {

// What a note says: the new file for base_name in the directory dir_dev /
// dir_inode has the name temporary; before the swap the file is old_inode
// and the new one new_inode (0 where it was not known yet), after it the
// other way round.
struct TReplacementNote {
  dev_t dir_dev = 0;
  ino_t dir_inode = 0;
  ino_t old_inode = 0;
  ino_t new_inode = 0;
  std::string temporary;
  std::string base_name;
};

// The name of the note for base_name in the directory with status dir.
[[nodiscard]] std::string NoteName(const struct stat& dir, const std::string& base_name);

// The one way into the state folder for notes, for the file whose
// directory is open at dir_fd (a folder may suit one file system and not
// another).
[[nodiscard]] TResult<TFileHandle> OpenNoteFolder(const TFileSystem& files, TStateFolder which,
                                                  bool create, int dir_fd);

// Writes the note for the file in the directory open at dir_fd and flushes
// it into a folder, which folder then holds open. A failure when it could
// not be written, kCreate; an absent or foreign state folder is no
// failure, but folder is left closed.
[[nodiscard]] TStatus WriteNote(const TFileSystem& files, const TReplacementNote& note, int dir_fd,
                                TFileHandle& folder);

// Removes the note for base_name in the directory with status dir from the
// folder held open; best effort.
void ForgetNote(const TFileSystem& files, int folder_fd, const struct stat& dir,
                const std::string& base_name);

// The note for base_name in the directory open at dir_fd with status dir,
// with the folder it lies in; none where there is none, or none of ours. A
// note that says nothing sensible is removed.
struct TFoundNote {
  TReplacementNote note;
  TFileHandle folder;
};
[[nodiscard]] std::optional<TFoundNote> FindNote(const TFileSystem& files, int dir_fd,
                                                 const struct stat& dir,
                                                 const std::string& base_name);

}  // namespace fw
