// Validation beyond what mapfix's own specs exercise end to end: every fault
// at once, optional values, and how the long spec is read.
#include <gtest/gtest.h>

#include "cmdline/option_grammar.h"
#include "option_arguments.h"

namespace fw {
namespace {

TEST(ValidateOptions, AllErrorsJoinsEveryMessageWithCrLf) {
  EXPECT_EQ(ValidateOptions(Args({"-x", "--help=1", "-m"}), '-', "hm:", "help map:", true),
            "Invalid option at position 1: \"x\"\r\n"
            "Option at position 2 does not allow an argument: help\r\n"
            "Option at position 3 needs an argument : m");
  EXPECT_EQ(ValidateOptions(Args({"-xy"}), '-', "hm:", "help map:", true),
            "Invalid option at position 1: \"x\"\r\nInvalid option at position 1: \"y\"");
}

TEST(ValidateOptions, OptionalValuesAreNeverReported) {
  for (const auto& arguments :
       {Args({"-o"}), Args({"-o", "v"}), Args({"-oh"}), Args({"--opt"}), Args({"--opt=v"})}) {
    EXPECT_EQ(ValidateOptions(arguments, '-', "ho::", "opt::", false), "") << arguments[1];
  }
  // The optional value is taken, so the word after it is not examined.
  EXPECT_EQ(ValidateOptions(Args({"-o", "v", "-x"}), '-', "o::", "", false),
            "Invalid option at position 3: \"x\"");
}

TEST(ValidateOptions, LongSpecSplitsAtAnyRunOfBlanksAndBreaks) {
  EXPECT_EQ(ValidateOptions(Args({"--b", "--c=1"}), '-', "", " \t a\r\n\r\nb c:\t", false), "");
}

TEST(ValidateOptions, ValueIsNeverTakenFromTheNextOptionOrAnEmptyWord) {
  EXPECT_EQ(ValidateOptions(Args({"-m", "-"}), '-', "m:", "", false),
            "Option at position 1 needs an argument : m");
}

}  // namespace
}  // namespace fw
