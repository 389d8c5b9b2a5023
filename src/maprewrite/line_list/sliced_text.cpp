/*
 * Cuts a text into slices and runs the byte scans on them through ParallelFor. Seams are set
 * before the threads start, and each task writes only its own census or byte range, so no lock is
 * needed. TakeCensus counts a whole text, while CensusFromPieces corrects counts already made on
 * even pieces.
 */
#include "maprewrite/line_list/sliced_text.h"

#include <algorithm>
#include <utility>

#include "maprewrite/line_list/parallel_for.h"

namespace fw {
namespace {

// Below this a text is scanned faster than threads can be started for it.
constexpr std::size_t kSmallestSliced = std::size_t{16} << 20;
constexpr std::size_t kSmallestSlice = std::size_t{4} << 20;

}  // namespace

std::size_t SliceCount(std::size_t size) {
  if (size < kSmallestSliced) return 1;
  // 16 MiB gives at most 4 slices; 100 MiB would give 25, which is cut down to the worker count.
  return std::clamp<std::size_t>(size / kSmallestSlice, 1, WorkerCount());
}

TPiece EvenPiece(std::size_t total, std::size_t pieces, std::size_t i) {
  // Rounded up so that the pieces cover the total: 10 bytes in 4 pieces make 3, 3, 3 and 1. pieces
  // must not be 0.
  const std::size_t per_piece = (total + pieces - 1) / pieces;
  const std::size_t begin = std::min(total, i * per_piece);
  return {begin, std::min(total - begin, per_piece)};
}

TLineBreakCensus TSlicedCensus::Total() const {
  TLineBreakCensus total;
  for (const TLineBreakCensus& slice : slices) {
    total.cr += slice.cr;
    total.lf += slice.lf;
    total.cr_lf += slice.cr_lf;
  }
  return total;
}

TSlicedCensus TakeCensus(std::string_view text, std::size_t slices) {
  slices = std::max<std::size_t>(slices, 1);
  TSlicedCensus census;
  census.bounds.resize(slices + 1);
  census.slices.resize(slices);
  const std::size_t size = text.size();
  census.bounds[slices] = size;
  for (std::size_t i = 1; i < slices; ++i) {
    // The max keeps bounds from running backwards in tiny texts: CR LF in 4 slices moves seam 2 to
    // offset 2, while the even cut for seam 3 is 1.
    std::size_t seam = std::max(census.bounds[i - 1], size * i / slices);
    if (seam > 0 && seam < size && text[seam - 1] == '\r' && text[seam] == '\n') ++seam;
    census.bounds[i] = seam;
  }
  if (slices == 1) {
    census.slices[0] = CountLineBreaks(text);
    return census;
  }
  const std::function<void(std::size_t)> count = [&](std::size_t i) {
    census.slices[i] = CountLineBreaks(
        text.substr(census.bounds[i], census.bounds[i + 1] - census.bounds[i]));
  };
  ParallelFor(slices, count);
  return census;
}

TSlicedCensus CensusFromPieces(std::string_view text, std::vector<TLineBreakCensus> pieces) {
  TSlicedCensus census;
  const std::size_t slices = pieces.size();
  census.bounds.resize(slices + 1);
  census.bounds[slices] = text.size();
  for (std::size_t i = 1; i < slices; ++i) {
    // No max is needed here: even seams below the size lie at least one byte before the next, so a
    // step of one cannot pass it.
    std::size_t seam = EvenPiece(text.size(), slices, i).begin;
    if (seam > 0 && seam < text.size() && text[seam - 1] == '\r' && text[seam] == '\n') {
      // Piece i counted this LF as a lone one; it completes the CR LF that
      // ends the slice before, which now takes it.
      ++seam;
      ++pieces[i - 1].lf;
      ++pieces[i - 1].cr_lf;
      --pieces[i].lf;
    }
    census.bounds[i] = seam;
  }
  census.slices = std::move(pieces);
  return census;
}

void ReplaceByteInSlices(char* first, std::size_t count, char from, char to, std::size_t slices) {
  if (slices <= 1) {
    ReplaceByte(first, count, from, to);
    return;
  }
  const std::function<void(std::size_t)> replace = [&](std::size_t i) {
    // Each byte is replaced on its own, so a cut may fall anywhere, even inside a CR LF.
    const TPiece piece = EvenPiece(count, slices, i);
    ReplaceByte(first + piece.begin, piece.size, from, to);
  };
  ParallelFor(slices, replace);
}

}  // namespace fw
