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
// The new content arrives a piece at a time. Up to its first difference
// from the file's own, nothing is written; a file that ends up holding the
// same bytes is not written at all.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "maprewrite/file_layer/stream/file_status.h"
#include "maprewrite/file_layer/stream/file_stream.h"

namespace fw {

class TSystemReplacement;

// Finishes what a run of ours that a kill or a power cut stopped left
// unfinished for the named file, before the file is read: an in-place
// rewrite (FinishInterruptedRewrite, rewrite_journal.h), and the new or old
// file that a replacement left under a temporary name. Raises the failure
// that FinishInterruptedRewrite returns; nothing happens where nothing was
// left.
void FinishInterruptedReplacement(const TFileSystem& files, const TFileName& file_name);

class TFileReplacement : public TStream {
 public:
  // Claims the file: raises EFCreateError, with the name as given, when it
  // may not be written or another process holds a lock on it. origin is
  // the stream the new content is read from, if any: when it is the file
  // opened for reading under the same name (a claim), that file must still
  // be the one read, unchanged (EFCreateError otherwise), its lock becomes
  // the exclusive one, and it must outlive this object. Without a claim a
  // missing file is created by Keep(); with one, a missing file is an
  // error. A symbolic link stays in place and its target is replaced.
  // Everything goes through files, which must outlive the object.
  TFileReplacement(const TFileSystem& files, const TFileName& file_name, TStream* origin);
  // Discards whatever was written unless Keep() succeeded.
  ~TFileReplacement() override;
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;
  TFileReplacement(TFileReplacement&&) = delete;
  TFileReplacement& operator=(TFileReplacement&&) = delete;

  // Takes the next piece of the new content: all of it, or raises
  // (EWriteError, or EFCreateError when the road turns out closed).
  std::size_t Write(const void* buffer, std::size_t count) override;
  // Room to make the next count bytes of the new content in, once it is
  // being written and the road takes them so; empty otherwise, and they
  // come by Write. Valid until the next call.
  std::span<char> Reserve(std::size_t count);
  // The first count bytes of that room are the next piece: as Write.
  void Commit(std::size_t count);
  // Not readable: raises EReadError.
  std::string_view ViewAt(std::uint64_t offset) override;

  // Makes the written content the file's, on disk: nothing is written when
  // it is the file's own already. Raises EWriteError, or EFCreateError when
  // the file changed meanwhile. For a claim, returns the file as it now is,
  // to be read in place of the claim where that is needed; otherwise
  // nothing.
  std::shared_ptr<TStream> Keep();

 private:
  // Where the file's current bytes are read, to compare with the new ones.
  TStream* current_ = nullptr;
  // How much of the new content has been taken; while nothing is written,
  // all of it equals the file's bytes.
  std::uint64_t taken_ = 0;
  bool writing_ = false;
  // As given, for the errors that name it.
  std::string file_name_;
  std::unique_ptr<TSystemReplacement> system_;
};

}  // namespace fw
