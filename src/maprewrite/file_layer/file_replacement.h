// Replaces a file's content as a whole, so that no failure can lose it.
//
// The normal road writes a new file beside the file, gives it the file's
// owner, mode and extended attributes, flushes it and renames it over the
// file: a crash or kill at any moment leaves the old content or the new.
// Where that would change the file's identity, the content is rewritten
// through the file's own inode instead (see in_place_rewrite.h). Either way
// a failure leaves the old content, and nothing else, behind.
//
// A file that was read first (a claim) must still be the file that was
// read: when its name leads elsewhere, or it was written, truncated or
// otherwise changed since, nothing happens and EFCreateError is raised, so
// that another program's change is never silently undone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "maprewrite/file_layer/file_claim.h"
#include "maprewrite/file_layer/file_stream.h"

namespace fw {

// Finishes what a run of ours that a kill or a power cut stopped left
// unfinished for the named file, before the file is read: an in-place
// rewrite (FinishInterruptedRewrite, rewrite_journal.h), and the new or old
// file that a replacement left under a temporary name. Raises as
// FinishInterruptedRewrite does; nothing happens where nothing was left.
void FinishInterruptedReplacement(const std::string& file_name);

class TFileReplacement {
 public:
  // Claims the file: raises EFCreateError, with the name as given, when it
  // may not be written or another process holds a lock on it, or when a
  // claimed file changed or its name leads elsewhere. Without a claim a
  // missing file is created by Keep(); with one, a missing file is an error.
  // A symbolic link stays in place and its target is replaced. The claim
  // must outlive this object: its lock becomes the exclusive one.
  TFileReplacement(const std::string& file_name, TFileClaim* claim);
  // Discards whatever was written unless Keep() succeeded.
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;
  TFileReplacement(TFileReplacement&&) = delete;
  TFileReplacement& operator=(TFileReplacement&&) = delete;

  // The file as it stands, for a caller that compares its content with the
  // new one; not open when the file does not exist yet.
  [[nodiscard]] const TFileStream& Current() const;

  // Writes the whole new content; raises EWriteError.
  void Write(std::string_view content);
  // Makes the written content the file's, on disk; raises EWriteError, or
  // EFCreateError when the file changed meanwhile.
  void Keep();
  // For content equal to the file's own: writes nothing, once the file is
  // known to be still the one claimed (EFCreateError otherwise).
  void KeepAsItIs();

 private:
  // What each system keeps of the file and of the new one, defined beside
  // its implementation (file_replacement_posix.cpp, _win32.cpp).
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace fw
