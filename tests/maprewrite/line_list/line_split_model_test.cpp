// The line list against the naive model of the line splitting,
// on random texts over the bytes that matter: A, ESC, CR, LF and NUL.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "line_model.h"
#include "maprewrite/line_list/replace_all.h"
#include "maprewrite/line_list/string_list.h"
#include "maprewrite/line_list/text.h"
#include "random_text.h"

namespace fw {
namespace {

// Read a piece at a time of every size, so that a piece ends at every
// place: inside a CR LF, after a lone CR, inside a vector's sixteen bytes.
void ExpectReadInPieces(const TText& text, const std::string& expected) {
  for (const std::size_t chunk : {1, 2, 3, 7, 16, 17, 31, 4096}) {
    std::string read;
    TTextReader reader(text, chunk);
    for (std::string_view piece = reader.Next(); !piece.empty(); piece = reader.Next()) {
      read.append(piece);
    }
    ASSERT_EQ(read, expected) << "in pieces of " << chunk;
  }
}

void ExpectAgreesWithModel(const std::string& text) {
  SCOPED_TRACE(text.size() <= 200 ? testing::PrintToString(text)
                                  : std::to_string(text.size()) + " bytes");
  const std::vector<std::string> expected = fuzz::ModelSplit(text);
  const std::string joined = fuzz::ModelJoin(expected);
  TStringList list;
  list.SetText(text);
  ASSERT_EQ(list.Count(), expected.size());
  ASSERT_NO_FATAL_FAILURE(ExpectReadInPieces(list.GetText(), joined));

  // The joined text splits into the same lines and joins to itself.
  TStringList again;
  again.SetText(joined);
  ASSERT_EQ(again.Count(), expected.size());
  ASSERT_EQ(again.GetText(), joined);

  // The rewrite's replace, made by the same pass as the line breaks.
  std::vector<std::string> replaced = expected;
  for (std::string& line : replaced) line = fuzz::ModelReplace(line, "\x1b", ",");
  list.SetText(ReplaceAll(list.GetText(), "\x1b", ","));
  ASSERT_NO_FATAL_FAILURE(ExpectReadInPieces(list.GetText(), fuzz::ModelJoin(replaced)));
}

TEST(LineSplitModel, ShortRandomTexts) {
  std::mt19937 random(31337);
  for (int round = 0; round < 4000; ++round) {
    ASSERT_NO_FATAL_FAILURE(ExpectAgreesWithModel(RandomText(random, 40, kLineAlphabet)));
  }
}

// Long enough for every vector path and for the per-byte counters of the
// line break census to need folding more than once.
TEST(LineSplitModel, LongRandomAndUniformTexts) {
  std::mt19937 random(4711);
  // Mostly A, with breaks now and then, as in real files; then mostly breaks.
  const std::string sparse = std::string(60, 'A') + "\x1b\r\n" + std::string(1, '\0');
  for (int round = 0; round < 40; ++round) {
    ASSERT_NO_FATAL_FAILURE(ExpectAgreesWithModel(RandomText(random, 20000, sparse)));
    ASSERT_NO_FATAL_FAILURE(ExpectAgreesWithModel(RandomText(random, 20000, kLineAlphabet)));
  }
  for (const std::string unit : {"\n", "\r", "\r\n", "\n\r", "A\r", "\x1b"}) {
    std::string text;
    while (text.size() < 70000) text += unit;
    ASSERT_NO_FATAL_FAILURE(ExpectAgreesWithModel(text)) << testing::PrintToString(unit);
  }
}

// Runs of empty lines go a block at a time; a CR just before a run makes
// its first LF part of a CR LF, wherever the run starts and ends.
TEST(LineSplitModel, RunsOfLineFeedsAfterAnythingAtAnyLength) {
  for (const std::string before : {"", "A", "\r", "A\r", "\n\r", "\r\r"}) {
    for (std::size_t run = 1; run <= 50; ++run) {
      for (const std::string after : {"", "B", "\r"}) {
        ASSERT_NO_FATAL_FAILURE(ExpectAgreesWithModel(before + std::string(run, '\n') + after));
      }
    }
  }
}

}  // namespace
}  // namespace fw
