// The application object's option queries: the option grammar applied to
// the argument vector, with the application's prefix.
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/option_grammar.h"
#include "shell/custom_application.h"

namespace fw {

// Rebuilt on every call through the virtual getters, so a subclass that overrides them supplies
// the words. GetParamCount leaves out the program name, hence count + 1 elements; an index into
// the result is also an index for GetParams.
std::vector<std::string> TCustomApplication::Arguments() const {
  std::vector<std::string> arguments;
  const int count = GetParamCount();
  arguments.reserve(static_cast<std::size_t>(count) + 1);
  for (int i = 0; i <= count; ++i) arguments.push_back(GetParams(i));
  return arguments;
}

std::string TCustomApplication::ValidateOptions(std::string_view short_options,
                                                std::string_view long_options,
                                                bool all_errors) const {
  // The fw:: is needed: unqualified, the name would find this member instead of the free function.
  return fw::ValidateOptions(Arguments(), option_prefix_, short_options, long_options, all_errors);
}

bool TCustomApplication::OptionPresent(char letter, std::string_view name) const {
  return fw::OptionPresent(Arguments(), option_prefix_, letter, name);
}

std::string TCustomApplication::OptionValue(char letter, std::string_view name) const {
  return fw::OptionValue(Arguments(), option_prefix_, letter, name);
}

TFileName TCustomApplication::OptionFileName(char letter, std::string_view name) const {
  const std::vector<std::string> arguments = Arguments();
  const TValuePlace place = fw::FindOptionValue(arguments, option_prefix_, letter, name);
  // Must come before the cast below, which would turn a negative position into a huge index.
  if (place.position < 0) return {std::string()};
  // One place cuts the value out of both forms of the same argument, so the two cannot come from
  // different options.
  return {ValueIn(arguments[static_cast<std::size_t>(place.position)], place),
          ValueIn(GetNativeParams(place.position), place)};
}

int TCustomApplication::FindOption(std::string_view name, int start, bool& long_form) const {
  const TOptionMatch match = fw::FindOption(Arguments(), option_prefix_, name, start);
  // Overwritten on every call, whether or not an option matched.
  long_form = match.long_form;
  return match.position;
}

}  // namespace fw
