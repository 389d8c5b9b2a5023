// Replaces a file's content as a whole, so that no failure can lose it.
//
// The normal road writes a temporary file beside the file, gives it the
// file's owner, mode and extended attributes, flushes it and renames it over
// the file: a crash or kill at any moment leaves the old content or the new.
// Where that would change the file's identity, the content is rewritten
// through the file's own inode instead (see in_place_rewrite.h). Either way
// a failure leaves the old content, and nothing else, behind.
#pragma once

#include <string>
#include <string_view>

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
  // missing file cannot be created. A symbolic link stays in place and its
  // target is replaced.
  explicit TFileReplacement(const std::string& file_name);
  // Discards whatever was written unless Keep() succeeded.
  ~TFileReplacement() = default;
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;
  TFileReplacement(TFileReplacement&&) = delete;
  TFileReplacement& operator=(TFileReplacement&&) = delete;

  // Writes the whole new content; raises EWriteError.
  void Write(std::string_view content);
  // Makes the written content the file's, on disk; raises EWriteError.
  void Keep();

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
  void ChooseRoad(const std::string& file_name);
  void PrepareNewFile(const std::string& file_name);

  // Declared first so that it outlives the temporary file it protects.
  TInterruptCleanup interrupt_cleanup_;
  TFileStream target_;
  TFileHandle directory_;
  std::string directory_path_;
  std::string base_name_;
  // Set on the atomic road; the in-place road writes through target_.
  TTemporaryFile temporary_;
  unsigned rename_flags_ = 0;
#endif
};

}  // namespace fw
