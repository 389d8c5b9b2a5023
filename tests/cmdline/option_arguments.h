// Command lines for the grammar's tests: the words given after the program's
// name.
#pragma once

#include "cmdline/option_grammar.h"

namespace fw {

inline TArguments Args(std::initializer_list<const char*> words) {
  TArguments arguments{"mapfix"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return arguments;
}

}  // namespace fw
