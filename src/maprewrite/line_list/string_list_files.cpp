// Loading and saving a line list: the file is read whole and replaced whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "maprewrite/file_layer/file_claim.h"
#include "maprewrite/file_layer/file_replacement.h"
#include "maprewrite/file_layer/file_stream.h"
#include "maprewrite/line_list/line_buffer.h"
#include "maprewrite/line_list/parallel_for.h"
#include "maprewrite/line_list/sliced_text.h"
#include "maprewrite/line_list/string_list.h"

namespace fw {
namespace {

constexpr std::size_t kProbeSize = std::size_t{64} * 1024;
constexpr std::size_t kCompareChunk = std::size_t{1} << 20;
// Each part is read and counted a cache-sized chunk at a time, so that its
// line breaks are counted while the bytes are still in the cache instead of
// in a pass of its own over the whole buffer.
constexpr std::size_t kCountedChunk = std::size_t{256} * 1024;

struct TLoadedText {
  std::string content;
  // The census of content, when it is the whole file as sized at the open.
  std::optional<TSlicedCensus> census;
};

// Reads the piece into the same place of data, chunk by chunk, each mapped
// in just before and counted just after. Returns what was read, or -1.
ssize_t ReadCounted(const THandleStream& stream, char* data, TPiece piece,
                    TLineBreakCensus& census) {
  std::size_t done = 0;
  while (done < piece.size) {
    char* const chunk = data + piece.begin + done;
    const std::size_t wanted = std::min(kCountedChunk, piece.size - done);
    PopulateHere(chunk, wanted);
    const ssize_t got = stream.ReadFullyAt(chunk, wanted, static_cast<off_t>(piece.begin + done));
    if (got < 0) return -1;
    const auto length = static_cast<std::size_t>(got);
    const TLineBreakCensus counted = CountLineBreaks(std::string_view(chunk, length));
    census.cr += counted.cr;
    census.lf += counted.lf;
    census.cr_lf += counted.cr_lf;
    // A CR LF split between two chunks of the piece.
    if (done > 0 && length > 0 && chunk[-1] == '\r' && chunk[0] == '\n') ++census.cr_lf;
    done += length;
    if (length < wanted) break;
  }
  return static_cast<ssize_t>(done);
}

// The size of a file whose text, with its room to grow, this process can
// address; a file too large for that (in a 32-bit process, say) is out of
// memory before a byte is read.
std::size_t HeldSize(std::uint64_t size) {
  if (size > (std::string().max_size() - 2) / 2) {
    Raise<EOutOfMemory>(std::string(kOutOfMemoryMessage));
  }
  return static_cast<std::size_t>(size);
}

// The whole content in one allocation of the size the file had when it was
// opened, a large file read by several threads at once, each its own part.
// A file that shrinks meanwhile ends at the first part that came up short;
// one that grows is read on to its new end. The buffer has room for every
// byte to become a CR LF, so that joining the lines happens inside it
// instead of in a second buffer; room never written costs no memory.
TLoadedText ReadAll(const THandleStream& stream, std::size_t size) {
  TLoadedText loaded;
  std::string& content = loaded.content;
  // Each part maps in its own memory as it reads.
  ReserveLarge(content, 2 * size + 2, 0);
  const std::size_t slices = SliceCount(size);
  std::vector<ssize_t> got(slices);
  std::vector<TLineBreakCensus> counts(slices);
  char* data = nullptr;
  const std::function<void(std::size_t)> read_slice = [&](std::size_t i) {
    got[i] = ReadCounted(stream, data, EvenPiece(size, slices, i), counts[i]);
  };
  bool failed = false;
  content.resize_and_overwrite(size, [&](char* buffer, std::size_t) noexcept {
    data = buffer;
    ParallelFor(slices, read_slice);
    std::size_t filled = 0;
    for (std::size_t i = 0; i < slices; ++i) {
      if (got[i] < 0) {
        failed = true;
        return std::size_t{0};
      }
      const TPiece piece = EvenPiece(size, slices, i);
      filled = piece.begin + static_cast<std::size_t>(got[i]);
      if (filled < piece.begin + piece.size) break;
    }
    return filled;
  });
  if (failed) RaiseReadError();
  if (content.size() < size) return loaded;
  // A small read tells the end from growth without a second buffer of the
  // file's size in the usual case.
  // On the heap: a small stack limit (ulimit -s) may leave less room than
  // this on the stack.
  std::string probe(kProbeSize, '\0');
  for (;;) {
    const ssize_t more =
        stream.ReadFullyAt(probe.data(), probe.size(), static_cast<off_t>(content.size()));
    if (more < 0) RaiseReadError();
    if (more == 0) break;
    content.append(probe.data(), static_cast<std::size_t>(more));
  }
  if (content.size() == size) loaded.census = CensusFromPieces(content, std::move(counts));
  return loaded;
}

// Whether the file already holds exactly the content. Read back only when
// the sizes agree, which a file whose lines all end in CR LF alone can; a
// file already in form then costs this read from the page cache instead of
// a write, a flush and a new inode.
bool HoldsAlready(const TFileStream& file, std::string_view content) {
  if (!file.IsOpen() || static_cast<std::size_t>(file.Status().st_size) != content.size()) {
    return false;
  }
  const std::size_t slices = SliceCount(content.size());
  std::vector<char> same(slices, 0);
  const std::function<void(std::size_t)> compare_slice = [&](std::size_t i) {
    const TPiece piece = EvenPiece(content.size(), slices, i);
    std::vector<char> buffer(std::min(piece.size, kCompareChunk));
    for (std::size_t at = piece.begin; at < piece.begin + piece.size; at += buffer.size()) {
      const std::size_t count = std::min(buffer.size(), piece.begin + piece.size - at);
      if (file.ReadFullyAt(buffer.data(), count, static_cast<off_t>(at)) !=
              static_cast<ssize_t>(count) ||
          std::memcmp(buffer.data(), content.data() + at, count) != 0) {
        return;
      }
    }
    same[i] = 1;
  };
  ParallelFor(slices, compare_slice);
  return std::all_of(same.begin(), same.end(), [](char s) { return s != 0; });
}

}  // namespace

void TStringList::LoadFile(const std::string& file_name) {
  claim_.reset();
  // What a kill cut short is finished before the file is read.
  FinishInterruptedReplacement(file_name);
  auto claim = std::make_shared<TFileClaim>(file_name);
  TLoadedText loaded = ReadAll(claim->Stream(), HeldSize(claim->Status().st_size));
  if (loaded.census) {
    Clear();
    Adopt(std::move(loaded.content), *loaded.census);
  } else {
    SetText(std::move(loaded.content));
  }
  claim_ = std::move(claim);
}

void TStringList::SaveFile(const std::string& file_name) const {
  const bool claimed = claim_ != nullptr && claim_->Name() == file_name;
  {
    TFileReplacement file(file_name, claimed ? claim_.get() : nullptr);
    if (HoldsAlready(file.Current(), joined_)) {
      file.KeepAsItIs();
      return;
    }
    // An empty text writes nothing, and the file is left empty.
    file.Write(joined_);
    file.Keep();
  }
  if (claimed) claim_.reset();
}

}  // namespace fw
