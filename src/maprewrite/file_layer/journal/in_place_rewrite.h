// Rewriting a file through its own inode, for when a new file cannot take
// its place without changing its identity (hard links, a directory that may
// not be written, an owner or attributes that cannot be given again, a file
// mounted over its name).
//
// The new content arrives a piece at a time and is collected first: in a
// journal (rewrite_journal.h), so that the next run can finish what a kill
// or a power cut cut short, or where no journal can be kept, in an unnamed
// file of the user's own. Nothing of the file changes until Finish, which
// overwrites it from what was collected. Memory stays a few pieces whatever
// the file's size; only where no file at all can be had is the content
// held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "maprewrite/file_layer/stream/file_stream.h"
#include "maprewrite/file_layer/sys/file_system.h"

namespace fw {

class TInPlaceRewrite {
 public:
  // For the file open for reading and writing at fd, whose status is
  // status, through files, which must outlive the object; a kWrite failure
  // when nothing can be collected.
  [[nodiscard]] static TResult<std::unique_ptr<TInPlaceRewrite>> Begin(const TFileSystem& files,
                                                                       int fd,
                                                                       const TFileStatus& status);
  ~TInPlaceRewrite();
  TInPlaceRewrite(const TInPlaceRewrite&) = delete;
  TInPlaceRewrite& operator=(const TInPlaceRewrite&) = delete;
  TInPlaceRewrite(TInPlaceRewrite&&) = delete;
  TInPlaceRewrite& operator=(TInPlaceRewrite&&) = delete;

  // The next count bytes of the new content are those of the file open at
  // from_fd at offset from; a kRead or a kWrite failure.
  [[nodiscard]] TStatus AppendFrom(int from_fd, std::uint64_t from, std::uint64_t count);
  // The next piece of the new content; a kWrite failure.
  [[nodiscard]] TStatus Append(std::string_view bytes);

  // Whether the file is still as expected, in size and modification time
  // (the mark moves its change time), and still the one its name leads to.
  using TStillOurs = std::function<bool(const TFileStatus& expected)>;

  // Replaces the file's content with what was collected and flushes it to
  // disk. All the room the content needs is reserved before the first old
  // byte is overwritten, so a full disk or a quota fails (kWrite) with the
  // old content intact; interrupts wait until the rewrite is complete.
  // The last look, still_ours, comes after the old content is set aside,
  // the journal sealed and every flush done, just before the first old
  // byte is overwritten: a kCreate failure when the file was changed. A
  // failure before that point leaves the file as it was and takes the mark
  // and the journal away. Once old bytes are overwritten, a failure writes
  // them back; a disk that fails for good leaves the journal to finish the
  // rewrite later. A kRead failure when the new content cannot be read
  // back into the journal.
  [[nodiscard]] TStatus Finish(const TStillOurs& still_ours);

  // What is collected, and where; defined with the implementation.
  class TCollected;

 private:
  // Only through Begin, which chooses where the content is collected.
  TInPlaceRewrite(const TFileSystem& files, int fd, const TFileStatus& status);

  // A copy: the value is small, and a caller's may be a temporary.
  const TFileSystem files_;
  int fd_;
  TFileStatus status_;
  std::unique_ptr<TCollected> collected_;
};

}  // namespace fw
