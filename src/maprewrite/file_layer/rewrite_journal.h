// A flushed record of an in-place rewrite, on disk before the first old byte
// is overwritten and removed once the new content is, so that a kill or a
// power cut in between leaves what the next run needs to finish it. What it
// holds is the same on every system (journal_format.h); where it lies is
// each system's (on Windows, rewrite_journal_win32.cpp).
//
// On Linux the journal lies in this user's private state folder (state_folder.h)
// under a random name. The file itself carries a mark, an extended
// attribute that names the journal, its writer and its header's checksum:
// every name of the file leads to the mark, only someone who may write the
// file can set one, and only a journal that the mark names, in a folder
// that nobody else may write, is ever applied. Nothing that lies beside the
// file is looked at.
//
// The journal holds the new content and, for every 512-byte unit of the
// file, a checksum of its old form and of its new form, so that the next
// run can prove that the file is still in a state the rewrite itself left
// (each unit old or new, the size one the rewrite gave it) before it
// finishes; a file changed since is left alone, journal and all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/journal_format.h"

namespace fw {

// Finishes an in-place rewrite of the named file that a kill or a power cut
// cut short, before the file is read. Nothing happens, and nothing but the
// file's mark is looked at, where no rewrite was left unfinished. Raises
// EFCreateError, leaving the file and the journal as they are, when the
// rewrite is not this user's, its journal is missing or damaged, or the
// file was changed since; EFOpenError when another process holds the file;
// EReadError or EWriteError when finishing fails.
void FinishInterruptedRewrite(const TFileSystem& files, const TFileName& file_name);

// Invariant: while a journal is held and the file marked, the file may be a
// mix of its old and new content, so the destructor leaves the journal and
// the mark on disk (like a kill); only Remove(), called once the file holds
// one whole content on disk, takes them away. A journal not yet marked is
// only a store of the new content, and goes with the object.
class TRewriteJournal {
 public:
  // In the state folder that files names, which must outlive the object.
  explicit TRewriteJournal(const TFileSystem& files) : files_(files) {}
  ~TRewriteJournal() {
    if (!marked_) Discard();
  }
  TRewriteJournal(const TRewriteJournal&) = delete;
  TRewriteJournal& operator=(const TRewriteJournal&) = delete;
  TRewriteJournal(TRewriteJournal&&) = delete;
  TRewriteJournal& operator=(TRewriteJournal&&) = delete;

  // How a journal that did not fail began; a failure leaves nothing behind.
  enum class TBegun {
    kJournalled,
    kNoPlace,  // no private folder, or the file takes no mark
  };
  // Where the new content goes in the journal, written by the caller.
  static constexpr std::uint64_t kContentOffset = sizeof(TJournalHeader);

  // Makes an empty journal for the rewrite of the file open at file_fd,
  // whose status is status: kNoPlace, with nothing made, where there is no
  // place for one. Nothing is marked yet.
  [[nodiscard]] TResult<TBegun> Begin(int file_fd, const TFileStatus& status);
  // The journal, for the caller to write the new content into.
  [[nodiscard]] int Fd() const { return journal_.Fd(); }
  // Completes the journal of the new content, new_size bytes from
  // kContentOffset on, and flushes it; then marks the file and flushes the
  // mark. kNoPlace where the file takes no mark: the journal is then only
  // the content's store, and goes with Remove(). A kRead failure when the
  // content cannot be read back, a kWrite one otherwise.
  [[nodiscard]] TResult<TBegun> Seal(std::uint64_t new_size);

  // Takes the mark away and flushes the file, then removes the journal.
  // A failure when the mark stays: the next run then finds the file
  // complete and only cleans up.
  [[nodiscard]] TStatus Remove();

 private:
  void Discard();
  // Discards the journal, and passes the failure on.
  TFailure GiveUp(const TFailure& failure);

  // A copy: the value is small, and a caller's may be a temporary.
  const TFileSystem files_;
  int file_fd_ = -1;  // not owned
  TFileStatus status_{};
  TFileHandle folder_;
  std::string name_;
  TFileHandle journal_;
  bool marked_ = false;
};

}  // namespace fw
