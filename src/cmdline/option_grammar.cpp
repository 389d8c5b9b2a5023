/*
 * Checks command-line arguments against option specs and looks up options and their values.
 * Validation walks forward from argument 1, gathers its messages in one text and passes over an
 * argument that a short option took as its value. The lookups know no specs: they walk backward
 * from the last argument and compare names only, so undeclared options and missing values are
 * reported by validation alone. No state is kept between calls.
 */
#include "cmdline/option_grammar.h"

#include <algorithm>

namespace fw {
namespace {

constexpr std::string_view kInvalidOption = "Invalid option at position %d: \"%s\"";
constexpr std::string_view kNoOptionAllowed =
    "Option at position %d does not allow an argument: %s";
constexpr std::string_view kOptionNeeded = "Option at position %d needs an argument : %s";

// Fills the one "%d" and the one "%s" of a message format. The item goes in
// as it is: a "%" inside it means nothing.
std::string FillMessage(std::string_view format, int position, std::string_view item) {
  std::string text;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd') {
      text += std::to_string(position);
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      text += item;
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

std::vector<std::string_view> SplitLongOptions(std::string_view spec) {
  constexpr std::string_view kSeparators = " \n\r\t";
  std::vector<std::string_view> entries;
  std::size_t begin = spec.find_first_not_of(kSeparators);
  while (begin != std::string_view::npos) {
    // The last entry has no separator after it, so its end is clamped to the size. "help map:"
    // gives "help" from 0 to 4 and "map:" from 5 to 9, markers included.
    const std::size_t end = std::min(spec.find_first_of(kSeparators, begin), spec.size());
    entries.push_back(spec.substr(begin, end - begin));
    begin = spec.find_first_not_of(kSeparators, end);
  }
  return entries;
}

// One validation run. It holds a reference to the arguments and views into both specs, so these
// must outlive it, and Run moves the result out, so an object serves once.
class TValidation {
 public:
  TValidation(const TArguments& arguments, char prefix, std::string_view short_options,
              std::string_view long_options, bool all_errors)
      : arguments_(arguments),
        prefix_(prefix),
        short_options_(short_options),
        long_options_(SplitLongOptions(long_options)),
        all_errors_(all_errors) {}

  std::string Run() {
    const int count = static_cast<int>(arguments_.size()) - 1;
    for (int i = 1; i <= count && GoOn(); ++i) {
      const std::string& argument = arguments_[static_cast<std::size_t>(i)];
      // An argument without the prefix is no fault and is passed over; the empty test must come
      // first because argument[0] is read next.
      if (argument.empty() || argument[0] != prefix_) continue;
      if (argument.size() == 1) {
        Report(kInvalidOption, i, argument);
      } else if (argument[1] == prefix_) {
        CheckLongOption(i, std::string_view(argument).substr(2));
      } else if (CheckLetters(i, argument, count)) {
        ++i;  // the next argument was the value
      }
    }
    return std::move(result_);
  }

 private:
  // The result doubles as the error flag: without all_errors, the first message ends both the
  // argument loop and the letter loop.
  [[nodiscard]] bool GoOn() const { return result_.empty() || all_errors_; }

  void Report(std::string_view format, int position, std::string_view item) {
    if (!result_.empty()) result_ += "\r\n";
    result_ += FillMessage(format, position, item);
  }

  // The size test makes the match exact: for the entry "map::", the name "map" matches with the
  // marker "::" but not with ":".
  [[nodiscard]] bool IsEntry(std::string_view name, std::string_view marker) const {
    return std::any_of(long_options_.begin(), long_options_.end(), [&](std::string_view entry) {
      return entry.size() == name.size() + marker.size() && entry.starts_with(name) &&
             entry.ends_with(marker);
    });
  }

  void CheckLongOption(int position, std::string_view name) {
    const std::size_t equals = name.find('=');
    const bool has_value = equals != std::string_view::npos;
    // The name is cut before the lookup, so messages leave the value out: "--help=1" is reported
    // as "help".
    if (has_value) name = name.substr(0, equals);
    if (IsEntry(name, "")) {
      if (has_value) Report(kNoOptionAllowed, position, name);
    } else if (IsEntry(name, ":")) {
      if (!has_value) Report(kOptionNeeded, position, name);
    } else if (!IsEntry(name, "::")) {
      Report(kInvalidOption, position, name);
    }
  }

  // Returns whether the argument after the group was taken as its value.
  bool CheckLetters(int position, const std::string& group, int count) {
    const auto next = static_cast<std::size_t>(position) + 1;
    // The next argument counts as a value only if it exists, is not empty and does not begin with
    // the prefix.
    const bool value_available =
        position < count && !arguments_[next].empty() && arguments_[next][0] != prefix_;
    bool took_value = false;
    for (std::size_t j = 1; j < group.size() && GoOn(); ++j) {
      const char letter = group[j];
      const std::string_view item(&group[j], 1);
      const std::size_t at = short_options_.find(letter);
      if (at == std::string_view::npos || letter == ':') {
        Report(kInvalidOption, position, item);
      } else if (at + 1 < short_options_.size() && short_options_[at + 1] == ':') {
        took_value = true;
        const bool optional = at + 2 < short_options_.size() && short_options_[at + 2] == ':';
        // A required value must follow the group directly, so its letter has to come last. With
        // "hm:", the group "-hm" followed by "file" passes, while "-mh" followed by "file" reports
        // "m".
        if (!optional && (j + 1 != group.size() || !value_available)) {
          Report(kOptionNeeded, position, item);
        }
      }
    }
    return value_available && took_value;
  }

  const TArguments& arguments_;
  char prefix_;
  std::string_view short_options_;
  std::vector<std::string_view> long_options_;
  bool all_errors_;
  std::string result_;
};

}  // namespace

std::string ValidateOptions(const TArguments& arguments, char prefix,
                            std::string_view short_options, std::string_view long_options,
                            bool all_errors) {
  return TValidation(arguments, prefix, short_options, long_options, all_errors).Run();
}

TOptionMatch FindOption(const TArguments& arguments, char prefix, std::string_view name,
                        int start) {
  const int last = static_cast<int>(arguments.size()) - 1;
  // Any start out of range becomes the last argument. With only the program name, last is 0 and
  // the loop never runs.
  if (start < 0 || start > last) start = last;
  for (int i = start; i >= 1; --i) {
    std::string_view rest = arguments[static_cast<std::size_t>(i)];
    if (rest.size() < 2 || rest[0] != prefix) continue;
    rest.remove_prefix(1);
    const bool long_form = rest[0] == prefix;
    if (long_form) {
      rest.remove_prefix(1);
      // "--map=a.txt" is compared as "map"; without an equals sign, find gives npos and the whole
      // name stays.
      rest = rest.substr(0, rest.find('='));
    }
    if (rest == name) return {i, long_form};
  }
  return {};
}

namespace {

TOptionMatch FindLetterOrName(const TArguments& arguments, char prefix, char letter,
                              std::string_view name) {
  // The letter is searched through all arguments before the name is tried, so "-m a --map=b"
  // yields the "-m", although "--map" comes later.
  const TOptionMatch by_letter = FindOption(arguments, prefix, std::string_view(&letter, 1), -1);
  return by_letter.position >= 0 ? by_letter : FindOption(arguments, prefix, name, -1);
}

}  // namespace

bool OptionPresent(const TArguments& arguments, char prefix, char letter, std::string_view name) {
  return FindLetterOrName(arguments, prefix, letter, name).position >= 0;
}

TValuePlace FindOptionValue(const TArguments& arguments, char prefix, char letter,
                            std::string_view name) {
  const TOptionMatch match = FindLetterOrName(arguments, prefix, letter, name);
  if (match.position < 0) return {};
  if (match.long_form) {
    const std::string& argument = arguments[static_cast<std::size_t>(match.position)];
    // A long option takes its value only after an equals sign; in "--map file" the next argument
    // is not used.
    if (argument.find('=') == std::string::npos) return {};
    return {match.position, true};
  }
  const auto next = static_cast<std::size_t>(match.position) + 1;
  // An argument that starts with the prefix is taken as another option, so "-m" followed by "-h"
  // has no value.
  if (next < arguments.size() && !arguments[next].starts_with(prefix)) {
    return {static_cast<int>(next), false};
  }
  return {};
}

std::string OptionValue(const TArguments& arguments, char prefix, char letter,
                        std::string_view name) {
  const TValuePlace place = FindOptionValue(arguments, prefix, letter, name);
  if (place.position < 0) return {};
  // The cut is at the first equals sign, so "--map=a=b" gives "a=b".
  return ValueIn(arguments[static_cast<std::size_t>(place.position)], place);
}

}  // namespace fw
