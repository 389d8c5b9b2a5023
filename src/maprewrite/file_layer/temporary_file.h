// A new file beside the file it is to replace: written in full, then either
// kept by renaming it over that file, or discarded. Whatever way the object
// goes, with the file not kept, the file is removed; an interrupt removes it
// too. Only one may exist at a time, since the interrupt cleanup knows one.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "maprewrite/file_layer/file_stream.h"

namespace fw {

class TTemporaryFile {
 public:
  TTemporaryFile() = default;
  ~TTemporaryFile() { Discard(); }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  TTemporaryFile(TTemporaryFile&&) = delete;
  TTemporaryFile& operator=(TTemporaryFile&&) = delete;

  // Creates an empty file with a new name of the form ".NAME.XXXXXX.tmp" in
  // the directory open at dir_fd, whose path is dir_path (for the interrupt
  // cleanup). False, with errno set, when it cannot be created.
  bool Create(int dir_fd, const std::string& dir_path, const std::string& target_name, mode_t mode);

  [[nodiscard]] bool Exists() const { return stream_.has_value(); }
  // Valid while Exists().
  THandleStream& Stream() { return *stream_; }

  // Writes the whole content; raises EWriteError. Valid while Exists().
  void Write(std::string_view content);

  // Flushes the file to disk, closes it and renames it to target_name in the
  // same directory (renameat2 flags, e.g. RENAME_NOREPLACE). False, with
  // errno set, when any step fails; the file is then discarded.
  bool Keep(const std::string& target_name, unsigned rename_flags);

  // Removes the file; nothing happens when there is none.
  void Discard();

 private:
  int dir_fd_ = -1;  // not owned: the replacement holds the directory open
  std::string name_;
  std::optional<THandleStream> stream_;
};

}  // namespace fw
