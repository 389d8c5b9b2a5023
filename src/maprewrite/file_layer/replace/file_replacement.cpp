// What a replacement does alike on every system: it compares the new
// content with the file's own as it arrives, and starts writing only at
// the first byte that differs.
#include <algorithm>
#include <cstring>

#include "maprewrite/file_layer/replace/file_replacement.h"
#include "maprewrite/file_layer/replace/system_replacement.h"

namespace fw {
namespace {

// The file read for the rewrite, when origin is it under this name.
TFileStream* ClaimOf(const TFileName& file_name, TStream* origin) {
  auto* stream = dynamic_cast<TFileStream*>(origin);
  if (stream == nullptr || stream->Mode() != fmOpenRead || stream->Name() != file_name) {
    return nullptr;
  }
  return stream;
}

// How many of the first size bytes of a and b are equal; memcmp runs at
// memory speed, a byte loop only over the block where they part.
std::size_t EqualPrefix(const char* a, const char* b, std::size_t size) {
  constexpr std::size_t kBlock = 4096;
  std::size_t at = 0;
  while (at < size && std::memcmp(a + at, b + at, std::min(kBlock, size - at)) == 0) at += kBlock;
  if (at >= size) return size;
  while (a[at] == b[at]) ++at;
  return at;
}

}  // namespace

TFileReplacement::TFileReplacement(const TFileSystem& files, const TFileName& file_name,
                                   TStream* origin)
    : file_name_(file_name.Bytes()),
      system_(
          ClaimForReplacement(files, file_name, ClaimOf(file_name, origin)).OrRaise(file_name_)) {
  current_ = system_->Current();
}

TFileReplacement::~TFileReplacement() = default;

std::size_t TFileReplacement::Write(const void* buffer, std::size_t count) {
  std::string_view bytes(static_cast<const char*>(buffer), count);
  if (!writing_) {
    // As long as the file's own bytes come, nothing is written; the file
    // is read where the new content was read from, when that is the file,
    // so a file read once is compared for free.
    std::size_t same = 0;
    while (current_ != nullptr && same < bytes.size()) {
      const std::string_view own = current_->ViewAt(taken_ + same);
      const std::size_t size = std::min(own.size(), bytes.size() - same);
      const std::size_t equal = EqualPrefix(own.data(), bytes.data() + same, size);
      same += equal;
      if (equal < own.size() || own.empty()) break;
    }
    taken_ += same;
    if (same == bytes.size()) return count;
    bytes.remove_prefix(same);
    system_->Start(taken_).OrRaise(file_name_);
    writing_ = true;
  }
  system_->Append(bytes).OrRaise(file_name_);
  return count;
}

std::span<char> TFileReplacement::Reserve(std::size_t count) {
  return writing_ ? system_->Reserve(count) : std::span<char>();
}

void TFileReplacement::Commit(std::size_t count) { system_->Commit(count).OrRaise(file_name_); }

std::string_view TFileReplacement::ViewAt(std::uint64_t) { RaiseReadError(); }

std::shared_ptr<TStream> TFileReplacement::Keep() {
  if (!writing_) {
    if (current_ != nullptr && current_->ViewAt(taken_).empty()) {
      return system_->KeepAsItIs().OrRaise(file_name_);
    }
    // Shorter than the file, or a new file: what came is all the same.
    system_->Start(taken_).OrRaise(file_name_);
    writing_ = true;
  }
  return system_->Keep().OrRaise(file_name_);
}

}  // namespace fw
