// Random bytes through the line list (splitting and joining) and through
// ReplaceAll, each read through in pieces of a size the input picks, so
// that the seams fall anywhere, held against the naive model.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "line_model.h"
#include "long_input.h"
#include "maprewrite/line_list/replace_all.h"
#include "maprewrite/line_list/string_list.h"
#include "maprewrite/line_list/text.h"

namespace fuzz {
namespace {

// The size of the pieces a text is read in: from the input's last byte, so
// that a piece of one byte, of a vector's sixteen or of anything between
// comes up as often as the fuzzer likes.
std::size_t PieceSize(std::string_view input) {
  if (input.empty()) return 1;
  return 1 + static_cast<unsigned char>(input.back()) % 40;
}

// The text read through in pieces of the given size.
std::string ReadInPieces(const fw::TText& text, std::size_t piece_size) {
  std::string read;
  fw::TTextReader reader(text, piece_size);
  for (std::string_view piece = reader.Next(); !piece.empty(); piece = reader.Next()) {
    read.append(piece);
  }
  return read;
}

void ExpectLines(std::string_view what, const fw::TStringList& list, const TLines& lines,
                 std::string_view input) {
  ExpectNumber(std::string(what) + ", Count", list.Count(), lines.size());
  ExpectText(std::string(what) + ", GetText", ReadInPieces(list.GetText(), PieceSize(input)),
             ModelJoin(lines));
}

void CheckSplitAndJoin(std::string_view input) {
  const TLines lines = ModelSplit(input);
  const std::string joined = ModelJoin(lines);

  fw::TStringList list;
  list.SetText(std::string(input));
  ExpectLines("SetText", list, lines, input);
  ExpectText("GetText after SetText", std::string(list.GetText()), joined);

  // Joined text splits back into the very same lines.
  fw::TStringList again;
  again.SetText(list.GetText());
  ExpectLines("SetText(GetText())", again, lines, input);
  again.SetText(std::string(joined));
  ExpectLines("SetText(joined)", again, lines, input);

  const std::string_view tail = input.substr(input.size() / 2);
  list.SetText(std::string(tail));
  ExpectLines("SetText on a used list", list, ModelSplit(tail), tail);

  list.Clear();
  ExpectLines("Clear", list, {}, input);
}

void CheckReplace(std::string_view what, std::string_view text, std::string_view pattern,
                  std::string_view replacement, std::size_t piece_size) {
  const std::string expected = ModelReplace(text, pattern, replacement);
  const std::string whole = fw::ReplaceAll(std::string(text), pattern, replacement);
  const std::string in_pieces =
      ReadInPieces(fw::ReplaceAll(std::string(text), pattern, replacement), piece_size);
  if (whole == expected && in_pieces == expected) return;
  const std::string context = std::string(what) + ", text " + Escaped(text) + ", pattern " +
                              Escaped(pattern) + ", replacement " + Escaped(replacement);
  ExpectText(context, whole, expected);
  ExpectText(context + ", in pieces of " + std::to_string(piece_size), in_pieces, expected);
}

void CheckReplaceAll(std::string_view input) {
  const std::size_t piece_size = PieceSize(input);
  if (input.size() >= 2) {
    CheckReplace("one byte by one", input, input.substr(0, 1), input.substr(1, 1), piece_size);
  }
  // Patterns of one to three bytes, replaced by zero to three bytes: the
  // length of the text changes, and occurrences may touch or overlap.
  if (!input.empty()) {
    const std::size_t replacement_size = static_cast<unsigned char>(input[0]) % 4;
    for (std::size_t pattern_size = 1; pattern_size <= 3 && pattern_size <= input.size();
         ++pattern_size) {
      CheckReplace("longer pattern", input, input.substr(0, pattern_size),
                   input.substr(pattern_size, replacement_size), piece_size);
      CheckReplace("longer pattern, rest of the text", input.substr(pattern_size),
                   input.substr(0, pattern_size), input.substr(pattern_size, replacement_size),
                   piece_size);
    }
  }
  CheckReplace("empty pattern", input, "", "x", piece_size);

  // The rewrite's own replacement moves no line boundary, and runs in the
  // same pass as the line breaks, on either side of them.
  TLines lines = ModelSplit(input);
  for (std::string& line : lines) line = ModelReplace(line, "\x1b", ",");
  fw::TStringList list;
  list.SetText(std::string(input));
  list.SetText(fw::ReplaceAll(list.GetText(), "\x1b", ","));
  ExpectLines("ESC to comma", list, lines, input);
  list.SetText(fw::ReplaceAll(std::string(input), "\x1b", ","));
  ExpectLines("ESC to comma, then lines", list, lines, input);
  // A replace that makes line breaks, between two line passes.
  if (!input.empty() && input[0] != '\r' && input[0] != '\n') {
    const std::string pattern(1, input[0]);
    list.SetText(std::string(input));
    list.SetText(fw::ReplaceAll(list.GetText(), pattern, "\n"));
    std::string model;
    for (const std::string& line : ModelSplit(input))
      model += ModelReplace(line, pattern, "\n") + "\r\n";
    ExpectLines("into line breaks", list, ModelSplit(model), input);
  }
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::CheckSplitAndJoin(input);
  fuzz::CheckReplaceAll(input);
  const std::string long_text = fuzz::LongText(input);
  if (!long_text.empty()) fuzz::CheckSplitAndJoin(long_text);
  return 0;
}
