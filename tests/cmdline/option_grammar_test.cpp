// The grammar's settings: the prefix that starts an option.
#include <gtest/gtest.h>

#include "cmdline/option_grammar.h"
#include "option_arguments.h"

namespace fw {
namespace {

TEST(Grammar, PrefixIsASetting) {
  EXPECT_EQ(ValidateOptions(Args({"/m", "f", "//help", "-x"}), '/', "m:", "help", false), "");
  EXPECT_EQ(OptionValue(Args({"/m", "f"}), '/', 'm', "map"), "f");
}

}  // namespace
}  // namespace fw
