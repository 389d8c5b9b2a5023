// What an in-place rewrite has collected of the new content, shared by the
// part of TInPlaceRewrite that both systems have and each system's Finish.
#pragma once

#include "maprewrite/file_layer/journal/bytes_aside.h"
#include "maprewrite/file_layer/journal/in_place_rewrite.h"
#include "maprewrite/file_layer/journal/rewrite_journal.h"

namespace fw {

class TInPlaceRewrite::TCollected {
 public:
  explicit TCollected(const TFileSystem& files);

  TRewriteJournal journal;
  bool journalled = false;  // the content lies in the journal
  TBytesAside content;
};

}  // namespace fw
