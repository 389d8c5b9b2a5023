// A new file beside the file it is to replace: written in full, then either
// kept by giving it that file's name, or discarded.
//
// Where the file system allows it the new file has no name at all until the
// moment it takes the old one's place, so that no kill can leave it behind
// (a SIGKILL in the few instructions between its naming and the rename can
// leave it under a name of the form ".NAME.mapfix-XXXXXX.tmp", and one
// right after the swap the old file under that name). Elsewhere it has such
// a name for its whole life. Either way it holds an exclusive lock while it
// lives, which tells a later run that it is not stale; an interrupt removes
// whatever name it has. Only one may exist at a time, since the interrupt
// cleanup knows one.
//
// Before the new file gets a name, the file it replaces points to that
// name, so that a later run on the file finds it without reading the
// directory: the old file is marked "v2 pending NAME" and the new one
// "v2 OLDINODE NAME" (after the swap the file under the name is the new
// one, and its mark leads to the old one), each flushed; where the file
// system keeps no marks, a note in the state folder says the same. The new
// file's mark and the note go only once the directory is flushed. A later
// run removes the file they name only when it can prove it is a leftover:
// its name has that form, it has one link, no live process holds it, it has
// the owner of the file it was made for, and it is the very inode pointed
// to. Anything else is never removed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/stream/write_behind.h"
#include "maprewrite/file_layer/sys/file_system.h"

namespace fw {

class TTemporaryFile {
 public:
  // Made through files, which must outlive the object.
  explicit TTemporaryFile(const TFileSystem& files);
  ~TTemporaryFile() { Discard(); }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  TTemporaryFile(TTemporaryFile&&) = delete;
  TTemporaryFile& operator=(TTemporaryFile&&) = delete;

  // Creates an empty file for the new content of target_name in the
  // directory open at dir_fd, which must stay open while this object
  // lives. A kCreate failure when it cannot be created, or when what must
  // point to it before it is named cannot be written. Where it is to
  // replace a file, target_fd holds that file open and expected is what it
  // must still be: both must outlive this object. Marking the file changes
  // its change time, which is then brought into expected, once the rest of
  // it is seen unchanged.
  [[nodiscard]] TStatus Create(int dir_fd, const std::string& target_name, mode_t mode,
                               int target_fd = -1, struct stat* expected = nullptr);

  // Marks the file as the one to replace the file with inode target_inode,
  // so that a later run can tell it, or the old file it swapped out, from
  // another program's file. A mark that the file system refuses is made up
  // for by a note; any other failure makes Keep fail before the file is
  // named.
  void Mark(ino_t target_inode);

  [[nodiscard]] bool Exists() const { return stream_.has_value(); }
  // Valid while Exists().
  THandleStream& Stream() { return *stream_; }

  // Writes the next piece of the content; a kWrite failure. Valid while
  // Exists(), as are the two below.
  [[nodiscard]] TStatus Append(std::string_view bytes);
  // Room to make the next count bytes in, and their handing over: as
  // TWriteBehind's.
  [[nodiscard]] std::span<char> Reserve(std::size_t count);
  [[nodiscard]] TStatus Commit(std::size_t count);
  // The next count bytes are those of the file at from_fd at the same
  // offset; a kRead or a kWrite failure.
  [[nodiscard]] TStatus AppendFrom(int from_fd, std::uint64_t count);
  // Waits until all that was appended is in the file: a kWrite failure of
  // any of it. Before the file is read or kept.
  [[nodiscard]] TStatus Written();
  [[nodiscard]] std::uint64_t Size() const { return size_; }
  // After a successful Keep, the file as kept, to be read; once.
  [[nodiscard]] std::shared_ptr<TStream> TakeSaved() { return std::move(saved_); }

  // Flushes the file to disk and gives it target_name in the same
  // directory: in place of the file that has the name when replace is true,
  // only where no file has it otherwise. still_ours(name, renamed) says
  // whether the file under that name in the directory is still the one to
  // replace. It is asked right before, with the interrupts held back, with
  // target_name; and where the two files can swap names in one step, once
  // more right after the swap, with the name the old file then has, so that
  // a change that came in between is swapped back rather than lost. A
  // kCreate failure when still_ours said no (nothing was named or
  // replaced), a kWrite one when a call failed; either way the file is
  // discarded.
  [[nodiscard]] TStatus Keep(const std::string& target_name, bool replace,
                             const std::function<bool(const char* name, bool renamed)>& still_ours);

  // Removes the file; nothing happens when there is none. What points to
  // it goes only once its removal is on disk, and stays where that fails.
  void Discard();

  // Removes what runs killed in their last moment left in the directory
  // open at dir_fd for the file target_name, open at target_fd with the
  // status target: the one file that the file's mark, or where it can take
  // no mark its note, names, whether the new file or the old one that a
  // swap put under a temporary name. Then takes the mark or the note away.
  // Call with the file locked. Best effort: what cannot be read or proven
  // stays.
  static void RemoveLeftovers(const TFileSystem& files, int dir_fd, const std::string& target_name,
                              int target_fd, const struct stat& target);

  // Whether the file target_name, open at target_fd in the directory open
  // at dir_fd, still bears a mark, or where it can take no mark has a
  // note: a leftover that RemoveLeftovers could not take away, or a mark
  // it cannot read. A new file in its place would drop the only pointer to
  // it.
  [[nodiscard]] static bool LeadsToALeftover(const TFileSystem& files, int dir_fd,
                                             const std::string& target_name, int target_fd);

 private:
  // How the file being replaced points to this one before it is named.
  enum class TPointer { kUndecided, kMark, kNote, kNone };

  [[nodiscard]] TStatus CreateUnnamed(int dir_fd, mode_t mode);
  [[nodiscard]] TStatus CreateNamed(int dir_fd, const std::string& target_name, mode_t mode);
  // Links the unnamed file under a fresh temporary name, registered for the
  // interrupt cleanup; interrupts must be held back.
  [[nodiscard]] TStatus NameIt(const std::string& target_name);
  // Makes the file being replaced point to name, flushed: its mark, or a
  // note where it takes none. A kCreate failure when it could not.
  [[nodiscard]] TStatus Point(const std::string& name);
  [[nodiscard]] TStatus MarkTarget(const std::string& value);
  [[nodiscard]] TStatus MarkNew(const std::string& name);
  // Takes away what points to the file: the old file's mark and the note.
  // with_flush when the file had a name, which must be gone from the disk
  // before they are.
  void Unpoint(bool with_flush);
  // Registers what points to the named file for the interrupt cleanup.
  void RegisterPointer();
  // Takes the new file's mark away once the file has its name and the old
  // file is gone, and the directory says so on disk.
  void Unmark();
  // Brings the change time of the target into expected_ after a change of
  // our own; false when anything else about it changed.
  bool TargetStillExpected(bool own_change);
  // Keep's roads once the file is flushed and the old one looked at: to a
  // name that must be free, and in place of the file that has it.
  [[nodiscard]] TStatus TakeFreeName(const std::string& target_name);
  [[nodiscard]] TStatus SwapIn(
      const std::string& target_name,
      const std::function<bool(const char* name, bool renamed)>& still_ours);
  // Undoes a swap that a change of the old file came in before.
  [[nodiscard]] TStatus SwapBack(const std::string& target_name);
  // Discards the file, and passes the failure on.
  [[nodiscard]] TFailure GiveUp(const TFailure& failure);

  // How the file is let go once it has a name that stays.
  enum class TLetGo {
    // In its place: what pointed to it goes once the directory is on
    // disk, and it is kept to be read.
    kSettled,
    // The same, but the old file it swapped out could not be removed:
    // what points to that stays, for the next run to remove it.
    kOldLeftBeside,
    // Swapped out again it could not be, after the old file changed: the
    // old keeps the temporary name, and nothing may lead to it as a
    // leftover.
    kOldChangedBeside,
  };
  // Forgets the file: its name is no longer ours to remove.
  void Forget(TLetGo how);

  // A copy: the value is small, and a caller's may be a temporary.
  const TFileSystem files_;
  TSystemCalls& calls_;  // files_'s
  int dir_fd_ = -1;      // not owned: the replacement holds the directory open
  std::string name_;     // empty while the file has no name
  std::string target_name_;
  // The file being replaced, and what it must still be; none for a new one.
  int target_fd_ = -1;
  struct stat* expected_ = nullptr;
  // The name pointed to, which the file is to be given.
  std::string chosen_;
  TPointer pointer_ = TPointer::kUndecided;
  bool target_marked_ = false;
  bool marked_ = false;
  ino_t target_inode_ = 0;
  // A mark that failed for another reason than a file system without
  // marks: the file is never named then.
  std::optional<TFailure> mark_failure_;
  TFileHandle note_folder_;  // open while a note is written
  std::string note_name_;    // the note's, while note_folder_ is open
  std::optional<THandleStream> stream_;
  // Declared after the stream, whose descriptor it writes to: it goes first.
  TWriteBehind writer_;
  bool writing_ = false;  // the writer has bytes it may still be writing
  std::uint64_t size_ = 0;
  std::shared_ptr<TStream> saved_;
};

}  // namespace fw
