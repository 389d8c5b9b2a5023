// Random bytes through the line list (splitting, joining, line access) and
// through ReplaceAll, each held against the naive model.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "line_model.h"
#include "maprewrite/replace_all.h"
#include "maprewrite/string_list.h"

namespace fuzz {
namespace {

void ExpectLines(std::string_view what, const fw::TStringList& list, const TLines& lines,
                 std::string_view input) {
  ExpectNumber(std::string(what) + ", Count", list.Count(), lines.size());
  // Forward, backward and then hopping about: the list remembers where the
  // last access was, and each way of walking uses that differently.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ExpectText(std::string(what) + ", line " + std::to_string(i), list.Strings(i), lines[i]);
  }
  for (std::size_t i = lines.size(); i-- > 0;) {
    ExpectText(std::string(what) + ", backwards, line " + std::to_string(i), list.Strings(i),
               lines[i]);
  }
  if (!lines.empty()) {
    for (std::size_t k = 0; k < input.size() && k < 16; ++k) {
      const std::size_t i = static_cast<unsigned char>(input[k]) % lines.size();
      ExpectText(std::string(what) + ", hopping, line " + std::to_string(i), list.Strings(i),
                 lines[i]);
    }
  }
  bool raised = false;
  try {
    (void)list.Strings(lines.size());
  } catch (const fw::EStringListError&) {
    raised = true;
  }
  Expect(raised, std::string(what) + ": Strings(Count()) did not raise EStringListError");
}

void CheckSplitAndJoin(std::string_view input) {
  const TLines lines = ModelSplit(input);
  const std::string joined = ModelJoin(lines);

  fw::TStringList list;
  list.SetText(std::string(input));
  ExpectLines("SetText", list, lines, input);
  ExpectText("GetText after SetText", list.GetText(), joined);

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
}

void CheckReplace(std::string_view what, std::string_view text, std::string_view pattern,
                  std::string_view replacement) {
  const std::string expected = ModelReplace(text, pattern, replacement);
  const std::string text_copy(text);
  ExpectText(std::string(what) + ", pattern " + Escaped(pattern) + ", replacement " +
                 Escaped(replacement),
             fw::ReplaceAll(text_copy, pattern, replacement), expected);
  ExpectText(std::string(what) + ", moved in", fw::ReplaceAll(std::string(text), pattern,
                                                              replacement),
             expected);
}

void CheckReplaceAll(std::string_view input) {
  if (input.size() >= 2) CheckReplace("one byte by one", input, input.substr(0, 1), input.substr(1, 1));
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

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::CheckSplitAndJoin(input);
  fuzz::CheckReplaceAll(input);
  return 0;
}
