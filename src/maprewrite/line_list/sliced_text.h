// A large text cut into slices that threads scan at the same time.
//
// Every pass takes the number of slices to use, so that tests can cut even
// a tiny text into many slices and check every seam; SliceCount gives the
// number a text of some size is actually cut into.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "maprewrite/line_list/line_scan.h"

namespace fw {

// 1 for a text too small to be worth a thread; else about one slice per
// worker, none smaller than a few MiB.
[[nodiscard]] std::size_t SliceCount(std::size_t size);

// Piece i of [0, total) cut into `pieces` pieces of one size, the last
// ones shorter or empty.
struct TPiece {
  std::size_t begin = 0;
  std::size_t size = 0;
};
[[nodiscard]] TPiece EvenPiece(std::size_t total, std::size_t pieces, std::size_t i);

// Where the slices of a text start, and what each holds.
struct TSlicedCensus {
  // slices + 1 offsets, from 0 to the text's size; a seam never falls
  // between the CR and the LF of a CR LF, so each slice's breaks are its
  // own. Slices may be empty.
  std::vector<std::size_t> bounds;
  std::vector<TLineBreakCensus> slices;

  [[nodiscard]] TLineBreakCensus Total() const;
};

// Cuts the text into `slices` slices and counts the breaks of each.
[[nodiscard]] TSlicedCensus TakeCensus(std::string_view text, std::size_t slices);

// The same census from counts taken piece by piece while the text arrived:
// pieces[i] is CountLineBreaks of EvenPiece(text.size(), pieces.size(), i).
// Seams move past any CR LF that a piece boundary splits.
[[nodiscard]] TSlicedCensus CensusFromPieces(std::string_view text,
                                             std::vector<TLineBreakCensus> pieces);

// ReplaceByte over `slices` slices at once.
void ReplaceByteInSlices(char* first, std::size_t count, char from, char to, std::size_t slices);

}  // namespace fw
