// The passes that cut a large text into slices for several threads, with
// the slice count forced, so that small texts put a seam at every place
// that matters: inside a CR LF, in a run of LF, in a line, at either end.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "line_model.h"
#include "maprewrite/line_list/line_join.h"
#include "maprewrite/line_list/parallel_for.h"
#include "maprewrite/line_list/sliced_text.h"
#include "random_text.h"

namespace fw {
namespace {

// Texts whose joins grow by nothing, by little and by as much as they can,
// so that the heads put aside run from none to whole slices.
std::vector<std::string> Texts() {
  std::vector<std::string> texts = {"", "A", "\r", "\n", "\r\n", "\n\r", "A\r\nB"};
  std::mt19937 random(2718);
  for (int round = 0; round < 300; ++round) texts.push_back(RandomText(random, 60));
  for (const std::string unit : {"\n", "\r", "\r\n", "A\r", "\x1b", "ABCDEFGHIJ\n"}) {
    std::string text;
    while (text.size() < 300) text += unit;
    texts.push_back(text);
    texts.push_back(text + "tail");
  }
  return texts;
}

void ExpectSameCensus(const TLineBreakCensus& actual, const TLineBreakCensus& expected) {
  EXPECT_EQ(actual.cr, expected.cr);
  EXPECT_EQ(actual.lf, expected.lf);
  EXPECT_EQ(actual.cr_lf, expected.cr_lf);
}

// The census taken by a pass of its own, and the one a loader puts together
// from the counts of the even pieces it read.
TSlicedCensus CensusByPieces(std::string_view text, std::size_t slices) {
  std::vector<TLineBreakCensus> pieces;
  for (std::size_t i = 0; i < slices; ++i) {
    const TPiece piece = EvenPiece(text.size(), slices, i);
    pieces.push_back(CountLineBreaks(text.substr(piece.begin, piece.size)));
  }
  return CensusFromPieces(text, std::move(pieces));
}

TEST(SlicedText, CensusAndInPlaceJoinAgreeWithTheModelAtEverySeam) {
  for (const std::string& text : Texts()) {
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string expected = fuzz::ModelJoin(fuzz::ModelSplit(text));
    for (const std::size_t slices : {1, 2, 3, 5, 8, 13}) {
      for (const bool by_pieces : {false, true}) {
        SCOPED_TRACE(std::to_string(slices) + (by_pieces ? " pieces" : " slices"));
        const TSlicedCensus census =
            by_pieces ? CensusByPieces(text, slices) : TakeCensus(text, slices);
        ASSERT_EQ(census.bounds.size(), slices + 1);
        ASSERT_EQ(census.slices.size(), slices);
        EXPECT_EQ(census.bounds.front(), 0u);
        EXPECT_EQ(census.bounds.back(), text.size());
        for (std::size_t i = 0; i < slices; ++i) {
          ASSERT_LE(census.bounds[i], census.bounds[i + 1]);
          const std::size_t seam = census.bounds[i];
          EXPECT_FALSE(seam > 0 && seam < text.size() && text[seam - 1] == '\r' &&
                       text[seam] == '\n');
          // Each slice's counts are its own bytes', seams moved or not.
          ExpectSameCensus(census.slices[i],
                           CountLineBreaks(std::string_view(text).substr(
                               seam, census.bounds[i + 1] - seam)));
        }
        const TLineBreakCensus total = census.Total();
        ExpectSameCensus(total, CountLineBreaks(text));

        const bool ends_with_break = !text.empty() && (text.back() == '\r' || text.back() == '\n');
        const std::size_t joined_size = JoinedSize(text.size(), total, ends_with_break);
        if (text.empty() || joined_size == text.size()) continue;  // nothing to join
        std::string buffer;
        buffer.reserve(2 * text.size() + 2);
        buffer = text;
        JoinLinesInPlace(buffer, joined_size, census);
        ASSERT_EQ(buffer, expected);
      }
    }
    if (!text.empty()) {
      EXPECT_EQ(JoinLines(text, expected.size()), expected);
    }
  }
}

TEST(SlicedText, ReplaceByteInSlicesChangesEveryByteAndNothingElse) {
  std::mt19937 random(1618);
  for (int round = 0; round < 200; ++round) {
    const std::string text = RandomText(random, 100);
    std::string expected = text;
    for (char& c : expected) c = c == '\x1b' ? ',' : c;
    for (std::size_t slices = 1; slices <= 9; ++slices) {
      std::string replaced = text;
      ReplaceByteInSlices(replaced.data(), replaced.size(), '\x1b', ',', slices);
      ASSERT_EQ(replaced, expected) << testing::PrintToString(text) << ", " << slices;
    }
  }
}

TEST(ParallelFor, CallsEveryIndexExactlyOnce) {
  for (const std::size_t count : {0, 1, 2, 7, 100}) {
    std::vector<std::atomic<int>> calls(count);
    ParallelFor(count, [&calls](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << i << " of " << count;
  }
}

}  // namespace
}  // namespace fw
