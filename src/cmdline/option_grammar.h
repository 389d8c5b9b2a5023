// The command-line grammar: short options as letters after one prefix,
// long options as names after two, with values as their specs allow.
//
// Arguments are passed as a whole vector whose element 0 names the program
// and is never examined. Comparisons are exact, byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fw {

using TArguments = std::vector<std::string>;

// Returns the empty text for a valid command line, otherwise the message of
// the first fault (of every fault, CR LF separated, with all_errors).
// short_options: letters, each optionally followed by ":" (value required)
// or "::" (optional value). long_options: names separated by blanks, tabs
// or line breaks, with the same markers.
[[nodiscard]] std::string ValidateOptions(const TArguments& arguments, char prefix,
                                          std::string_view short_options,
                                          std::string_view long_options, bool all_errors);

struct TOptionMatch {
  int position = -1;  // -1 when nothing matches
  bool long_form = false;
};

// Searches from start (-1 means the last argument) down to argument 1.
[[nodiscard]] TOptionMatch FindOption(const TArguments& arguments, char prefix,
                                      std::string_view name, int start);

[[nodiscard]] bool OptionPresent(const TArguments& arguments, char prefix, char letter,
                                 std::string_view name);

// Where an option's value lies: the argument at position, whole or (for a
// long option) after its first "="; position -1 when there is none.
struct TValuePlace {
  int position = -1;
  bool after_equals = false;
};

// The letter form is searched first, the last occurrence wins.
[[nodiscard]] TValuePlace FindOptionValue(const TArguments& arguments, char prefix, char letter,
                                          std::string_view name);

// The value in the argument at its place, in whatever text the argument is
// held: the bytes, or the system's own form of the same argument.
template <class TText>
[[nodiscard]] TText ValueIn(const TText& argument, const TValuePlace& place) {
  if (!place.after_equals) return argument;
  const std::size_t equals = argument.find(typename TText::value_type('='));
  return equals == TText::npos ? TText() : argument.substr(equals + 1);
}

// FindOptionValue's value; empty when the option is absent or carries no
// value.
[[nodiscard]] std::string OptionValue(const TArguments& arguments, char prefix, char letter,
                                      std::string_view name);

}  // namespace fw
