// What the in-place road does alike on every system: it collects the new
// content; each system's Finish (in_place_rewrite_linux.cpp, _win32.cpp)
// then writes it over the file.
#include "maprewrite/file_layer/journal/in_place_rewrite.h"

#include <memory>

#include "maprewrite/file_layer/journal/in_place_collected.h"
#include "maprewrite/file_layer/sys/file_system.h"

namespace fw {

TInPlaceRewrite::TCollected::TCollected(const TFileSystem& files)
    : journal(files), content(files.Calls()) {}

TInPlaceRewrite::TInPlaceRewrite(const TFileSystem& files, int fd, const TFileStatus& status)
    : files_(files), fd_(fd), status_(status), collected_(std::make_unique<TCollected>(files)) {}

TResult<std::unique_ptr<TInPlaceRewrite>> TInPlaceRewrite::Begin(const TFileSystem& files, int fd,
                                                                 const TFileStatus& status) {
  std::unique_ptr<TInPlaceRewrite> rewrite(new TInPlaceRewrite(files, fd, status));
  TCollected& collected = *rewrite->collected_;
  const TResult<TRewriteJournal::TBegun> begun = collected.journal.Begin(fd, status);
  // The journal fails as kCreate only where it refuses the rewrite (a mark
  // already there, a note that could not last), and as kWrite otherwise.
  if (!begun) return begun.Failure();
  switch (*begun) {
    case TRewriteJournal::TBegun::kJournalled:
      collected.journalled = true;
      collected.content =
          TBytesAside(files.Calls(), collected.journal.Fd(), TRewriteJournal::kContentOffset);
      break;
    case TRewriteJournal::TBegun::kNoPlace:
      collected.content = TBytesAside::Unnamed(files);
      break;
  }
  return rewrite;
}

TInPlaceRewrite::~TInPlaceRewrite() = default;

TStatus TInPlaceRewrite::AppendFrom(int from_fd, std::uint64_t from, std::uint64_t count) {
  return collected_->content.AppendFrom(from_fd, from, count);
}

TStatus TInPlaceRewrite::Append(std::string_view bytes) {
  return collected_->content.Append(bytes);
}

}  // namespace fw
