// An option's value and presence, in its letter and its long form.
#include <gtest/gtest.h>

#include "cmdline/option_grammar.h"
#include "option_arguments.h"

namespace fw {
namespace {

TEST(OptionValue, LetterFormWinsAndShortValuesComeFromTheNextWord) {
  EXPECT_EQ(OptionValue(Args({"-m", "b", "--map=a"}), '-', 'm', "map"), "b");
  EXPECT_EQ(OptionValue(Args({"--map=a=b"}), '-', 'm', "map"), "a=b");
  EXPECT_EQ(OptionValue(Args({"--map"}), '-', 'm', "map"), "");
  EXPECT_EQ(OptionValue(Args({"-m", "-h"}), '-', 'm', "map"), "");
  EXPECT_EQ(OptionValue(Args({"-m"}), '-', 'm', "map"), "");
  EXPECT_EQ(OptionValue(Args({}), '-', 'm', "map"), "");
  EXPECT_TRUE(OptionPresent(Args({"--help"}), '-', 'h', "help"));
  EXPECT_FALSE(OptionPresent(Args({"h", "--he"}), '-', 'h', "help"));
}

}  // namespace
}  // namespace fw
