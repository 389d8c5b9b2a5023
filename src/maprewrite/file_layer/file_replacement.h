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

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "maprewrite/file_layer/file_claim.h"
#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/file_layer/interrupt_cleanup.h"
#ifndef _WIN32
#include "maprewrite/file_layer/temporary_file.h"
#endif

namespace fw {

// Finishes a replacement of the named file that a kill or a power cut cut
// short, before the file is read (see rewrite_journal.h). Raises the open,
// create, read or write error when that cannot be done; nothing happens
// where no replacement was left unfinished.
void FinishInterruptedRewrite(const std::string& file_name);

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
  ~TFileReplacement() = default;
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;
  TFileReplacement(TFileReplacement&&) = delete;
  TFileReplacement& operator=(TFileReplacement&&) = delete;

  // The file as it stands, for a caller that compares its content with the
  // new one; not open when the file does not exist yet.
  [[nodiscard]] const TFileStream& Current() const { return target_; }

  // Writes the whole new content; raises EWriteError.
  void Write(std::string_view content);
  // Makes the written content the file's, on disk; raises EWriteError, or
  // EFCreateError when the file changed meanwhile.
  void Keep();
  // For content equal to the file's own: writes nothing, once the file is
  // known to be still the one claimed (EFCreateError otherwise).
  void KeepAsItIs();

 private:
#ifdef _WIN32
  bool CreateTemporary();
  // Whether the file is still the one claimed, checked by its name.
  [[nodiscard]] bool StillClaimed(const TFileStatus& claimed) const;

  TInterruptCleanup interrupt_cleanup_;
  std::string file_name_;
  TFileStream target_;
  std::wstring target_path_;  // absolute
  // Deleted when closed until it has taken the file's place.
  TFileHandle temporary_;
  std::wstring temporary_path_;
  bool in_place_ = false;
#else
  void ChooseRoad();
  void PrepareNewFile();
  // Whether the file is still as claimed and its name as given still leads
  // to it; StillOursAt looks at a name in the directory held open instead,
  // where the file may have been renamed to.
  [[nodiscard]] bool StillOurs() const;
  [[nodiscard]] bool StillOursAt(const char* name, bool renamed) const;

  // Declared first so that it outlives the temporary file it protects.
  TInterruptCleanup interrupt_cleanup_;
  std::string file_name_;
  TFileStream target_;
  // What the file must still be when its content is replaced: as read, for
  // a claimed file; as opened here otherwise.
  struct stat expected_ {};
  TFileHandle directory_;
  std::string directory_path_;
  std::string base_name_;
  // Set on the atomic road; the in-place road writes through target_.
  TTemporaryFile temporary_;
  bool replace_ = true;
#endif
};

}  // namespace fw
