// A flushed record of an in-place rewrite, on disk before the first old byte
// is overwritten and removed once the new content is, so that a kill or a
// power cut in between leaves what the next run needs to finish it. What it
// holds is the same on every system (journal_format.h); where it lies is
// each system's (on Windows, rewrite_journal_win32.cpp).
//
// On Linux the journal lies in this user's private state folder (state_folder.h)
// under a random name. The file itself carries a mark, an extended
// attribute that names the journal, the folder it lies in, its writer, the
// rewrite's phase and its header's checksum: every name of the file leads
// to the mark, only someone who may write the file can set one, and only a
// journal that the mark names, in a folder that nobody else may write, is
// ever applied. Nothing that lies beside the file is looked at. Where the
// file's file system keeps no extended attributes, a note beside the
// journal, named from the file's identity, plays the mark's part.
//
// The journal has no name until it is sealed (O_TMPFILE), so a kill while
// it is written leaves nothing. Every name it then gets is one that a mark
// leads to first: the mark says "pending" (nothing overwritten yet) before
// the journal is linked in, "active" while the file may be a mix, and
// "done" while the journal is taken away, so that whatever a crash leaves
// the next run on the file, through any of its names, finishes or reclaims.
// Where the folder's file system has no O_TMPFILE the pending mark is set
// before the named journal is made.
//
// The journal holds the new content and, for every 512-byte unit of the
// file, a checksum of its old form and of its new form, so that the next
// run can prove that the file is still in a state the rewrite itself left
// (each unit old or new, the size one the rewrite gave it) before it
// finishes; a file changed since is left alone, journal and all.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "maprewrite/file_layer/journal/journal_format.h"
#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/file_system.h"

namespace fw {

// Finishes an in-place rewrite of the named file that a kill or a power cut
// cut short, before the file is read. Nothing happens, and nothing but the
// file's mark is looked at, where no rewrite was left unfinished. A kCreate
// failure, leaving the file and the journal as they are, when the rewrite
// is not this user's, its journal is missing or damaged, or the file was
// changed since; kOpen when another process holds the file; kRead or
// kWrite when finishing fails.
[[nodiscard]] TStatus FinishInterruptedRewrite(const TFileSystem& files,
                                               const TFileName& file_name);

// The same, for the file named base in the directory open at dir_fd, which
// the caller holds open at probe_fd with the status it read: the load's
// checks share one resolution of the name (POSIX).
[[nodiscard]] TStatus FinishInterruptedRewriteAt(const TFileSystem& files, int dir_fd,
                                                 const std::string& base, int probe_fd,
                                                 const struct stat& probed);

// Invariant: while a journal is held and the file marked active, the file
// may be a mix of its old and new content, so the destructor leaves the
// journal and the mark on disk (like a kill); only Remove(), called once the
// file holds one whole content on disk, takes them away. A journal not yet
// active is only a store of the new content, and goes with the object.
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
    kNoPlace,  // no private folder, or the file takes no mark and no note
  };
  // Where the new content goes in the journal, written by the caller.
  static constexpr std::uint64_t kContentOffset = sizeof(TJournalHeader);

  // Makes an empty journal for the rewrite of the file open at file_fd,
  // whose status is status: kNoPlace, with nothing made, where there is no
  // private folder or the file takes no mark. A shortage on the way (of
  // descriptors, of room) is a kWrite failure, never kNoPlace; a mark that
  // is already on the file, perhaps a later version's that cannot be read,
  // a kCreate one. Nothing is marked yet where the folder takes unnamed
  // files; elsewhere the file is marked pending first.
  [[nodiscard]] TResult<TBegun> Begin(int file_fd, const TFileStatus& status);
  // The journal, for the caller to write the new content into.
  [[nodiscard]] int Fd() const { return journal_.Fd(); }
  // Completes the journal of the new content, new_size bytes from
  // kContentOffset on, and flushes it; then marks the file pending, names
  // the journal and marks the file active, each step flushed. kNoPlace where the file takes no
  // mark: the journal is then only the content's store, and goes with Remove(). A kRead failure
  // when the content cannot be read back, a kWrite one otherwise.
  [[nodiscard]] TResult<TBegun> Seal(std::uint64_t new_size);

  // Marks the file done, removes the journal, then takes the mark away,
  // each step flushed. A failure when the mark stays: the next run then
  // finds the file complete and only cleans up.
  [[nodiscard]] TStatus Remove();

 private:
  void Discard();
  // Discards the journal, and passes the failure on.
  TFailure GiveUp(const TFailure& failure) {
    Discard();
    return failure;
  }

  enum class TPhase { kNone, kPending, kActive, kDone };
  // Sets the file's mark to the phase, or its note where it takes no mark;
  // the system's convention.
  int SetMark(TPhase phase, int flags);
  // Takes the mark or the note away; the system's convention.
  int Unmark();
  // Begin's road where the folder takes no unnamed file.
  [[nodiscard]] TResult<TBegun> BeginNamed();

  // A copy: the value is small, and a caller's may be a temporary.
  const TFileSystem files_;
  std::string mark_name_;
  // Where the file takes no mark: its note's name in the folder, and the
  // identity the note tells; empty where it takes marks.
  std::string note_;
  std::string identity_;
  int file_fd_ = -1;  // not owned
  TFileStatus status_{};
  TFileHandle folder_;
  std::string folder_path_;
  // The folder the note lies in, which need not be the journal's.
  TFileHandle note_folder_;
  std::string name_;
  TFileHandle journal_;
  std::uint64_t header_sum_ = 0;
  TPhase phase_ = TPhase::kNone;  // of the mark, as last set
  bool named_ = false;            // the journal has its name in the folder
  bool marked_ = false;           // active: only Remove() may take it away
};

}  // namespace fw
