// The line list against the naive model of the line splitting,
// on random texts over the bytes that matter: A, ESC, CR, LF and NUL.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "line_model.h"
#include "maprewrite/line_list/string_list.h"
#include "random_text.h"

namespace fw {
namespace {

// With room to spare the text is joined in its own buffer, without it in a
// new one; both must give the same lines.
std::string WithCapacity(const std::string& text, bool roomy) {
  std::string copy;
  copy.reserve(roomy ? 2 * text.size() + 2 : text.size());
  copy = text;
  return copy;
}

void ExpectAgreesWithModel(std::string text, const std::vector<std::string>& expected) {
  TStringList list;
  list.SetText(std::move(text));
  ASSERT_EQ(list.Count(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(list.Strings(i), expected[i]) << i;
  const std::string joined = list.GetText();
  ASSERT_EQ(joined, fuzz::ModelJoin(expected));

  // The joined text splits into the same lines and joins to itself.
  TStringList again;
  again.SetText(joined);
  ASSERT_EQ(again.Count(), expected.size());
  for (std::size_t i = expected.size(); i-- > 0;) ASSERT_EQ(again.Strings(i), expected[i]);
  ASSERT_EQ(again.GetText(), joined);
}

void ExpectAgreesWithModel(const std::string& text) {
  SCOPED_TRACE(text.size() <= 200 ? testing::PrintToString(text)
                                   : std::to_string(text.size()) + " bytes");
  for (const bool roomy : {false, true}) {
    SCOPED_TRACE(roomy ? "joined in place" : "joined into a new buffer");
    ExpectAgreesWithModel(WithCapacity(text, roomy), fuzz::ModelSplit(text));
  }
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
