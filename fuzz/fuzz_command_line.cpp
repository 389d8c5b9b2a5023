// Random command lines through option validation and the option queries.
// The input, split at every NUL byte, gives the words after the program
// name (an empty input gives none), so empty words and words of any bytes
// come up as often as the fuzzer likes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmdline/option_grammar.h"
#include "fuzz_check.h"
#include "option_model.h"
#include "shell/custom_application.h"
#include "shell/file_name.h"

namespace fuzz {
namespace {

constexpr std::string_view kShortSpec = "hm:";
constexpr std::string_view kLongSpec = "help map:";
constexpr std::string_view kLineBreak = "\r\n";

TWords SplitWords(std::string_view input) {
  TWords words{"mapfix"};
  if (input.empty()) return words;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t nul = input.find('\0', begin);
    words.emplace_back(input.substr(begin, nul == std::string_view::npos ? nul : nul - begin));
    if (nul == std::string_view::npos) return words;
    begin = nul + 1;
  }
}

// The application's own queries, the ones Step calls, over the fuzzer's
// words instead of the process's arguments.
class TWordsApplication : public fw::TCustomApplication {
 public:
  explicit TWordsApplication(const TWords& words) : TCustomApplication(nullptr), words_(words) {}

  [[nodiscard]] std::string GetParams(int index) const override {
    return words_.at(static_cast<std::size_t>(index));
  }
  [[nodiscard]] int GetParamCount() const override { return static_cast<int>(words_.size()) - 1; }

 private:
  const TWords& words_;
};

std::string JoinLines(const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& message : messages) {
    if (!text.empty()) text += kLineBreak;
    text += message;
  }
  return text;
}

// A decimal number without leading zeros, followed by more text.
bool ReadPosition(std::string_view& rest, std::size_t& position) {
  if (rest.starts_with('0')) return false;
  std::size_t digits = 0;
  position = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 9) {
    position = position * 10 + static_cast<std::size_t>(rest[digits] - '0');
    ++digits;
  }
  rest.remove_prefix(digits);
  return digits > 0 && !rest.empty();
}

bool Consume(std::string_view& rest, std::string_view head) {
  if (!rest.starts_with(head)) return false;
  rest.remove_prefix(head.size());
  return true;
}

// The shape of one message on its own, without the model: one of the three
// formats, a position within the line and not before the last message's, an
// item taken from the word at that position.
bool IsWellFormed(std::string_view message, const TWords& words, std::size_t& last_position) {
  std::string_view rest = message;
  std::size_t position = 0;
  std::string_view item;
  if (Consume(rest, "Invalid option at position ")) {
    if (!ReadPosition(rest, position) || !Consume(rest, ": \"") || !rest.ends_with('"')) {
      return false;
    }
    item = rest.substr(0, rest.size() - 1);
  } else if (Consume(rest, "Option at position ")) {
    if (!ReadPosition(rest, position) || !(Consume(rest, " does not allow an argument: ") ||
                                           Consume(rest, " needs an argument : "))) {
      return false;
    }
    item = rest;
    if (item.empty()) return false;
  } else {
    return false;
  }
  if (position < last_position || position >= words.size()) return false;
  last_position = position;
  return words[position].find(item) != std::string::npos;
}

void CheckAllErrors(const TWords& words, const std::string& first_fault) {
  const std::string all = fw::ValidateOptions(words, '-', kShortSpec, kLongSpec, true);
  ExpectText("ValidateOptions, every fault", all, JoinLines(ModelOptionFaults(words)));
  Expect(all.starts_with(first_fault) &&
             (all.size() == first_fault.size() ||
              std::string_view(all).substr(first_fault.size()).starts_with(kLineBreak)),
         "the first fault does not open the list of every fault");

  // A line break inside a word would split its message; the model check
  // above covers those lines already.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i].find(kLineBreak) != std::string::npos) return;
  }
  std::size_t last_position = 1;
  std::string_view rest = all;
  while (!rest.empty()) {
    const std::size_t end = rest.find(kLineBreak);
    const std::string_view message = rest.substr(0, end);
    if (!IsWellFormed(message, words, last_position)) {
      Fail("malformed message " + Escaped(message) + " in " + Escaped(all));
    }
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + kLineBreak.size());
  }
}

// With specs the fuzzer chooses (the first two words), optional values and
// odd spec characters come into play; no model, but never a crash, and the
// first fault always opens the list of every fault.
void CheckAnySpecs(const TWords& words) {
  if (words.size() < 3) return;
  const std::string first = fw::ValidateOptions(words, '-', words[1], words[2], false);
  const std::string all = fw::ValidateOptions(words, '-', words[1], words[2], true);
  Expect(all.starts_with(first) && first.empty() == all.empty() &&
             (all.size() == first.size() ||
              std::string_view(all).substr(first.size()).starts_with(kLineBreak)),
         "with chosen specs, the first fault does not open the list of every fault");
  const int count = static_cast<int>(words.size()) - 1;
  // A few starts, not all of them: a line of thousands of words is cheap to
  // make and every search walks it.
  for (const int start : {-1, 0, 1, count / 2, count, count + 1}) {
    const fw::TOptionMatch match = fw::FindOption(words, '-', words[1], start);
    Expect(match.position == -1 || (match.position >= 1 && match.position <= count &&
                                    (start < 0 || start > count || match.position <= start)),
           "FindOption outside its search range");
    Expect(match.position != -1 || !match.long_form, "FindOption: no match in the long form");
  }
  (void)fw::OptionValue(words, '-', words[1].empty() ? 'x' : words[1][0], words[2]);
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  const TWords words = SplitWords(std::string_view(reinterpret_cast<const char*>(data), size));
  const TWordsApplication application(words);

  const std::vector<std::string> faults = ModelOptionFaults(words);
  const std::string verdict = application.ValidateOptions(kShortSpec, kLongSpec, false);
  ExpectText("ValidateOptions, first fault", verdict, faults.empty() ? "" : faults.front());
  ExpectText("ValidateOptions, free and member forms", verdict,
             fw::ValidateOptions(words, '-', kShortSpec, kLongSpec, false));
  CheckAllErrors(words, verdict);

  // The queries are asked on rejected lines too: they must not crash there,
  // though only a valid line gives their answers a meaning.
  const bool help = application.OptionPresent('h', "help");
  const bool map = application.OptionPresent('m', "map");
  const std::string map_value = application.OptionValue('m', "map");
  if (verdict.empty()) {
    const TModelQueries expected = ModelQueries(words);
    ExpectFlag("OptionPresent('h', \"help\")", help, expected.help);
    ExpectFlag("OptionPresent('m', \"map\")", map, expected.map);
    ExpectText("OptionValue('m', \"map\")", map_value, expected.map_value);
  }
  Expect(map || map_value.empty(), "a value for an absent map option");
  // The name the program opens: the same bytes, and the native form of
  // the same place in the same argument.
  const fw::TFileName map_name = application.OptionFileName('m', "map");
  ExpectText("OptionFileName('m', \"map\").Bytes()", map_name.Bytes(), map_value);
  Expect(map_name.Native() == fw::NativeTextOf(map_value), "OptionFileName's native form");

  CheckAnySpecs(words);
  return 0;
}
