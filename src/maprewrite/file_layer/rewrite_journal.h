// A flushed record of an in-place rewrite: the whole new content with a
// header that ties it to its file. It is on disk before the first old byte
// is overwritten and removed once the new content is, so a kill or a power
// cut in between leaves what the next run needs to finish the rewrite.
//
// It lies beside the file, as ".NAME.journal", when the directory may be
// written, and otherwise in the state folder (state_folder.h), named by the
// file's device and inode so that any path to the file finds it. While its
// writer runs, the journal and the file are both locked. The next run
// finishes the rewrite (FinishInterruptedRewrite, file_replacement.h)
// before it reads the file.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "maprewrite/file_layer/file_stream.h"

namespace fw {

// Where the file lies, as far as it is known: its directory, open (or -1),
// and its name there (or empty).
struct TJournalPlace {
  int dir_fd = -1;
  std::string base_name;
};

// Invariant: while a journal is held, the file may be a mix of its old and
// new content, so the destructor leaves the journal on disk (like a kill);
// only Remove(), called once the file holds one whole content, takes it away.
class TRewriteJournal {
 public:
  TRewriteJournal() = default;
  ~TRewriteJournal() = default;
  TRewriteJournal(const TRewriteJournal&) = delete;
  TRewriteJournal& operator=(const TRewriteJournal&) = delete;
  TRewriteJournal(TRewriteJournal&&) = delete;
  TRewriteJournal& operator=(TRewriteJournal&&) = delete;

  // Writes and flushes, file and directory, the journal of the rewrite of
  // the file open at file_fd, whose status is status, to content. False when
  // no place takes it; nothing is left behind then.
  [[nodiscard]] bool Begin(int file_fd, const struct stat& status, const TJournalPlace& place,
                           std::string_view content);

  // Takes the journal away. When it cannot be removed it is emptied, which
  // a later run takes for a journal that was never finished; false only
  // when neither works.
  bool Remove();

 private:
  bool Create(const TJournalPlace& place, const struct stat& status);
  void Discard();

  TFileHandle own_dir_;  // the state folder, when the journal lies there
  int dir_fd_ = -1;
  std::string name_;
  TFileHandle journal_;
};

// The journal's name beside the file with the given name.
std::string JournalNameBeside(const std::string& base_name);
// The journal's name in the state folder.
std::string JournalNameForInode(const struct stat& status);

}  // namespace fw
