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
#include <string_view>

#include "maprewrite/file_layer/names/state_folder.h"
#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/file_system.h"

namespace fw {

class TSystemCalls;

// What every kind of note shares: its name, its writing and its careful
// reading. A note lies in one of this user's private state folders, where
// nobody else can put a file, and is still trusted only as a regular file
// of this user's with no other name.

// Sixteen hexadecimal digits from the key, which tells the one file the
// note is about, and the kind's extension.
[[nodiscard]] std::string NoteFileName(std::string_view key, std::string_view extension);

// The sixteen digits of those bytes, which a note may also carry to tell a
// whole text from one that a crash cut short.
[[nodiscard]] std::string NoteDigits(std::string_view bytes);

// Writes the note's text under name and flushes it and the folder, so that
// it is on disk before whatever it leads to. With exclusive, a note already
// there is an EEXIST failure. A failure is of kind kCreate, and leaves no
// note of this writing behind.
[[nodiscard]] TStatus WriteNoteFile(TSystemCalls& calls, int folder_fd, const std::string& name,
                                    std::string_view text, bool exclusive);

// The text of the note under name; none where there is none, or it is not
// provably ours (another file type, owner, or a second name), or longer
// than any note. A kOpen failure where a failing call or a shortage leaves
// it unknown: a note not read is never taken for one that is not there.
[[nodiscard]] TResult<std::optional<std::string>> ReadNoteFile(TSystemCalls& calls, int folder_fd,
                                                               const std::string& name);

// Removes the note under name and flushes the folder; the system's
// convention.
int RemoveNoteFile(TSystemCalls& calls, int folder_fd, const std::string& name);

// What a note says: the new file for base_name in the directory dir_dev /
// dir_inode has the name temporary; before the swap the file is old_inode
// and the new one new_inode (0 where it was not known yet), after it the
// other way round. volume holds the volume's key (volume_key.h), which a
// remount keeps, unlike the device; a note of the previous release's form
// has none, and is named from the device. Where the volume's inode numbers
// survive a remount (inodes_kept), the directory's inode names the note
// too; elsewhere the volume, the directory's path in it and the base name
// do, and after a remount only the temporary's name, in the directory at
// hand, proves it.
struct TReplacementNote {
  dev_t dir_dev = 0;
  ino_t dir_inode = 0;
  ino_t old_inode = 0;
  ino_t new_inode = 0;
  std::string temporary;
  std::string base_name;
  std::string volume;
  bool inodes_kept = false;
  // Where inodes are not kept, the digits of the directory's path in the
  // volume, which a mount elsewhere keeps; empty where it was not told.
  std::string folder;
};

// The name of the note, from what it says.
[[nodiscard]] std::string NoteName(const TReplacementNote& note);

// Sets the note's volume and inodes_kept for the directory open at dir_fd
// with status dir; a kCreate failure where they could not be read. A
// volume whose mount cannot be found gets none.
[[nodiscard]] TStatus SetNoteVolume(TSystemCalls& calls, int dir_fd, const struct stat& dir,
                                    TReplacementNote& note);

// Whether the note was written on this very mount of the directory with
// status dir, so that the inodes it names are the ones there now.
[[nodiscard]] bool IsOfThisMount(const TReplacementNote& note, const struct stat& dir);

// Writes the note for the file in the directory open at dir_fd and flushes
// it into a folder, which folder then holds open. A failure when it could
// not be written, kCreate; an absent or foreign state folder is no
// failure, but folder is left closed.
[[nodiscard]] TStatus WriteNote(const TFileSystem& files, const TReplacementNote& note, int dir_fd,
                                TFileHandle& folder);

// Removes the note of that name from the folder held open; best effort.
void ForgetNote(const TFileSystem& files, int folder_fd, const std::string& name);

// The note for base_name in the directory open at dir_fd with status dir,
// with the folder it lies in and its name there; none where there is none,
// or none of ours. A note that says nothing sensible is removed.
struct TFoundNote {
  TReplacementNote note;
  TFileHandle folder;
  std::string name;
};
[[nodiscard]] std::optional<TFoundNote> FindNote(const TFileSystem& files, int dir_fd,
                                                 const struct stat& dir,
                                                 const std::string& base_name);

}  // namespace fw
