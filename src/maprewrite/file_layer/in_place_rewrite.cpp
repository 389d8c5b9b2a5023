// What the in-place road does alike on every system: it collects the new
// content; each system's Finish (in_place_rewrite_linux.cpp, _win32.cpp)
// then writes it over the file.
#include "maprewrite/file_layer/in_place_rewrite.h"

#include <memory>

#include "maprewrite/file_layer/file_system.h"
#include "maprewrite/file_layer/in_place_collected.h"

namespace fw {

TInPlaceRewrite::TCollected::TCollected(const TFileSystem& files)
    : journal(files), content(files.Calls()) {}

TInPlaceRewrite::TInPlaceRewrite(const TFileSystem& files, int fd, const TFileStatus& status)
    : files_(files), fd_(fd), status_(status), collected_(std::make_unique<TCollected>(files)) {
  switch (collected_->journal.Begin(fd, status)) {
    case TRewriteJournal::TBegun::kJournalled:
      collected_->journalled = true;
      collected_->content =
          TBytesAside(files.Calls(), collected_->journal.Fd(), TRewriteJournal::kContentOffset);
      return;
    case TRewriteJournal::TBegun::kNoPlace:
      collected_->content = TBytesAside::Unnamed(files);
      return;
    case TRewriteJournal::TBegun::kFailed:
      break;
  }
  RaiseWriteError();
}

TInPlaceRewrite::~TInPlaceRewrite() = default;

void TInPlaceRewrite::AppendFrom(int from_fd, std::uint64_t from, std::uint64_t count) {
  RaiseUnlessCopied(collected_->content.AppendFrom(from_fd, from, count));
}

void TInPlaceRewrite::Append(std::string_view bytes) {
  if (!collected_->content.Append(bytes)) RaiseWriteError();
}

}  // namespace fw
