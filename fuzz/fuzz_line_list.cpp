// Random bytes through the line list (splitting, joining, line access),
// through ReplaceAll, and through the passes that threads share, each held
// against the naive model.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "line_model.h"
#include "long_input.h"
#include "maprewrite/line_list/line_join.h"
#include "maprewrite/line_list/replace_all.h"
#include "maprewrite/line_list/sliced_text.h"
#include "maprewrite/line_list/string_list.h"

namespace fuzz {
namespace {

// The message is only put together on a mismatch: this runs for every line.
void ExpectLine(std::string_view what, std::string_view walk, std::size_t index,
                const std::string& actual, const std::string& expected) {
  if (actual == expected) return;
  ExpectText(std::string(what) + ", " + std::string(walk) + ", line " + std::to_string(index),
             actual, expected);
}

void ExpectLines(std::string_view what, const fw::TStringList& list, const TLines& lines,
                 std::string_view input) {
  ExpectNumber(std::string(what) + ", Count", list.Count(), lines.size());
  // Forward, backward and then hopping about: the list remembers where the
  // last access was, and each way of walking uses that differently.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ExpectLine(what, "forward", i, list.Strings(i), lines[i]);
  }
  for (std::size_t i = lines.size(); i-- > 0;) {
    ExpectLine(what, "backward", i, list.Strings(i), lines[i]);
  }
  if (!lines.empty()) {
    for (std::size_t k = 0; k < input.size() && k < 16; ++k) {
      const std::size_t i = static_cast<unsigned char>(input[k]) % lines.size();
      ExpectLine(what, "hopping", i, list.Strings(i), lines[i]);
    }
  }
}

// Checked twice per input, not after every split: raising is slow and the
// fuzzer's speed is its strength.
void ExpectRaisesPastTheEnd(std::string_view what, const fw::TStringList& list) {
  try {
    (void)list.Strings(list.Count());
  } catch (const fw::EStringListError&) {
    return;
  }
  Fail(std::string(what) + ": Strings(Count()) did not raise EStringListError");
}

void CheckSplitAndJoin(std::string_view input) {
  const TLines lines = ModelSplit(input);
  const std::string joined = ModelJoin(lines);

  fw::TStringList list;
  list.SetText(std::string(input));
  ExpectLines("SetText", list, lines, input);
  ExpectText("GetText after SetText", list.GetText(), joined);
  ExpectRaisesPastTheEnd("SetText", list);

  // Joined text splits back into the very same lines.
  fw::TStringList again;
  again.SetText(list.GetText());
  ExpectLines("SetText(GetText())", again, lines, input);
  ExpectText("GetText after SetText(GetText())", again.GetText(), joined);

  // Reusing a list whose last access was somewhere in the old lines.
  const std::string_view tail = input.substr(input.size() / 2);
  list.SetText(std::string(tail));
  ExpectLines("SetText on a used list", list, ModelSplit(tail), tail);

  list.Clear();
  ExpectLines("Clear", list, {}, input);
  ExpectText("GetText after Clear", list.GetText(), "");
  ExpectRaisesPastTheEnd("Clear", list);
}

void CheckReplace(std::string_view what, std::string_view text, std::string_view pattern,
                  std::string_view replacement) {
  const std::string expected = ModelReplace(text, pattern, replacement);
  const std::string text_copy(text);
  const std::string copied = fw::ReplaceAll(text_copy, pattern, replacement);
  const std::string moved = fw::ReplaceAll(std::string(text), pattern, replacement);
  if (copied == expected && moved == expected) return;
  const std::string context = std::string(what) + ", text " + Escaped(text) + ", pattern " +
                              Escaped(pattern) + ", replacement " + Escaped(replacement);
  ExpectText(context, copied, expected);
  ExpectText(context + ", moved in", moved, expected);
}

void CheckReplaceAll(std::string_view input) {
  if (input.size() >= 2) {
    CheckReplace("one byte by one", input, input.substr(0, 1), input.substr(1, 1));
  }
  // Patterns of one to three bytes, replaced by zero to three bytes: the
  // length of the text changes, and occurrences may touch or overlap.
  if (!input.empty()) {
    const std::size_t replacement_size = static_cast<unsigned char>(input[0]) % 4;
    for (std::size_t pattern_size = 1; pattern_size <= 3 && pattern_size <= input.size();
         ++pattern_size) {
      CheckReplace("longer pattern", input, input.substr(0, pattern_size),
                   input.substr(pattern_size, replacement_size));
      CheckReplace("longer pattern, rest of the text", input.substr(pattern_size),
                   input.substr(0, pattern_size), input.substr(pattern_size, replacement_size));
    }
  }
  CheckReplace("empty pattern", input, "", "x");

  // The rewrite's own replacement moves no line boundary.
  fw::TStringList list;
  list.SetText(std::string(input));
  list.SetText(fw::ReplaceAll(list.GetText(), "\x1b", ","));
  TLines lines = ModelSplit(input);
  for (std::string& line : lines) line = ModelReplace(line, "\x1b", ",");
  ExpectLines("ESC to comma", list, lines, input);
}

// The passes that several threads share, with the text cut into as many
// slices as its first byte says, so that short inputs put seams anywhere.
// Starting threads costs more than all the other checks together, so only
// one input in four, by its first byte, takes this road.
void CheckSlices(std::string_view input) {
  if (input.empty() || (static_cast<unsigned char>(input[0]) & 3) != 0) return;
  const std::size_t slices = 2 + (static_cast<unsigned char>(input[0]) >> 2) % 15;
  const fw::TSlicedCensus census = fw::TakeCensus(input, slices);
  const bool ends_with_break = input.back() == '\r' || input.back() == '\n';
  const std::size_t joined_size = fw::JoinedSize(input.size(), census.Total(), ends_with_break);
  const std::string expected = ModelJoin(ModelSplit(input));
  ExpectNumber("joined size, " + std::to_string(slices) + " slices", joined_size, expected.size());
  std::string text;
  text.reserve(2 * input.size() + 2);
  text.assign(input);
  fw::JoinLinesInPlace(text, joined_size, census);
  ExpectText("joined in place, " + std::to_string(slices) + " slices", text, expected);

  // The census a loader puts together from the pieces it read and counted.
  std::vector<fw::TLineBreakCensus> pieces;
  for (std::size_t i = 0; i < slices; ++i) {
    const fw::TPiece piece = fw::EvenPiece(input.size(), slices, i);
    pieces.push_back(fw::CountLineBreaks(input.substr(piece.begin, piece.size)));
  }
  const fw::TSlicedCensus counted = fw::CensusFromPieces(input, std::move(pieces));
  text.assign(input);
  fw::JoinLinesInPlace(text, joined_size, counted);
  ExpectText("joined in place from pieces, " + std::to_string(slices) + " pieces", text, expected);

  std::string replaced(input);
  fw::ReplaceByteInSlices(replaced.data(), replaced.size(), '\x1b', ',', slices);
  ExpectText("ESC replaced, " + std::to_string(slices) + " slices", replaced,
             ModelReplace(input, "\x1b", ","));
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::CheckSplitAndJoin(input);
  fuzz::CheckReplaceAll(input);
  fuzz::CheckSlices(input);
  const std::string long_text = fuzz::LongText(input);
  if (!long_text.empty()) fuzz::CheckSplitAndJoin(long_text);
  return 0;
}
