// The grammar beyond what mapfix's own specs exercise end to end: every
// fault at once, optional values, and where the queries find an option.
#include <gtest/gtest.h>

#include "cmdline/option_grammar.h"

namespace fw {
namespace {

// Calls the option functions directly with short argument vectors and compares exact messages,
// positions and values. Args puts the program name at index 0, so positions count from 1 at the
// first word after it. In the specs one colon after a name demands a value, two make it optional,
// and none forbids it. Validation and lookup are separate calls that share no state; both are
// given the prefix character each time.
TArguments Args(std::initializer_list<const char*> words) {
  TArguments arguments{"mapfix"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return arguments;
}

TEST(ValidateOptions, AllErrorsJoinsEveryMessageWithCrLf) {
  // x is not in the spec, help has no colon and so refuses "=1", and m has a colon but no word
  // after it. The joined text has no CR LF at its end.
  EXPECT_EQ(ValidateOptions(Args({"-x", "--help=1", "-m"}), '-', "hm:", "help map:", true),
            "Invalid option at position 1: \"x\"\r\n"
            "Option at position 2 does not allow an argument: help\r\n"
            "Option at position 3 needs an argument : m");
  // Each letter of a cluster is checked by itself, so both faults carry position 1, that of the
  // whole word.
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
  // The names here are a, b and "c:". A separator left stuck to a name would make --b unknown or
  // lose the colon that lets --c take its value.
  EXPECT_EQ(ValidateOptions(Args({"--b", "--c=1"}), '-', "", " \t a\r\n\r\nb c:\t", false), "");
}

TEST(ValidateOptions, ValueIsNeverTakenFromTheNextOptionOrAnEmptyWord) {
  // A lone prefix counts as the start of an option, so it cannot serve as m's value. With false as
  // the last argument only this first fault comes back.
  EXPECT_EQ(ValidateOptions(Args({"-m", "-"}), '-', "m:", "", false),
            "Option at position 1 needs an argument : m");
}

TEST(FindOption, FindsTheLastMatchAndTellsItsForm) {
  // Positions: 1 is --map=a, 2 is f, 3 is -m, 4 is b, 5 is --map and 6 is -map.
  const TArguments arguments = Args({"--map=a", "f", "-m", "b", "--map", "-map"});
  EXPECT_EQ(FindOption(arguments, '-', "m", -1).position, 3);
  EXPECT_FALSE(FindOption(arguments, '-', "m", -1).long_form);
  const TOptionMatch map = FindOption(arguments, '-', "map", -1);
  EXPECT_EQ(map.position, 6);  // "-map" is a match in its short form
  EXPECT_FALSE(map.long_form);
  // The last argument is where the backward search starts, itself included, and -1 starts at the
  // end. From 5 it stops at once; from 4 it passes b, -m and f and reaches --map=a at 1.
  EXPECT_EQ(FindOption(arguments, '-', "map", 5).position, 5);
  EXPECT_TRUE(FindOption(arguments, '-', "map", 5).long_form);
  EXPECT_EQ(FindOption(arguments, '-', "map", 4).position, 1);
  EXPECT_EQ(FindOption(arguments, '-', "f", -1).position, -1);
  // A word is compared as a whole, so h inside the cluster -hm is not found, although validation
  // does look at each letter.
  EXPECT_EQ(FindOption(Args({"-hm"}), '-', "h", -1).position, -1);
}

TEST(OptionValue, LetterFormWinsAndShortValuesComeFromTheNextWord) {
  EXPECT_EQ(OptionValue(Args({"-m", "b", "--map=a"}), '-', 'm', "map"), "b");
  // Only the first equals sign separates name and value.
  EXPECT_EQ(OptionValue(Args({"--map=a=b"}), '-', 'm', "map"), "a=b");
  EXPECT_EQ(OptionValue(Args({"--map"}), '-', 'm', "map"), "");
  EXPECT_EQ(OptionValue(Args({"-m", "-h"}), '-', 'm', "map"), "");
  EXPECT_EQ(OptionValue(Args({"-m"}), '-', 'm', "map"), "");
  EXPECT_EQ(OptionValue(Args({}), '-', 'm', "map"), "");
  EXPECT_TRUE(OptionPresent(Args({"--help"}), '-', 'h', "help"));
  // A word without the prefix is no option, and a long name is not matched by its beginning.
  EXPECT_FALSE(OptionPresent(Args({"h", "--he"}), '-', 'h', "help"));
}

// Where the value lies, so that the same place can be read in another form
// of the same argument.
TEST(FindOptionValue, NamesTheArgumentAndWhetherTheValueFollowsAnEquals) {
  struct TCase {
    TArguments arguments;
    // Index of the argument that holds the value, not of the option: 2 for "-m b", but 1 for
    // "--map=a=b", where both share a word. It is -1 when there is no value.
    int position;
    bool after_equals;
  };
  const TCase cases[] = {
      {Args({"-m", "b", "--map=a"}), 2, false},  // the letter form wins
      {Args({"--map=a=b", "x"}), 1, true},
      {Args({"-m", "a", "-m", "b"}), 4, false},  // the last occurrence wins
      {Args({"--map"}), -1, false},
      {Args({"-m", "-h"}), -1, false},
      {Args({"-m"}), -1, false},
      {Args({}), -1, false},
  };
  for (const TCase& c : cases) {
    const TValuePlace place = FindOptionValue(c.arguments, '-', 'm', "map");
    // back() is valid even for the row without words, because Args always puts in the program
    // name.
    EXPECT_EQ(place.position, c.position) << c.arguments.back();
    EXPECT_EQ(place.after_equals, c.after_equals) << c.arguments.back();
  }
  EXPECT_EQ(ValueIn(std::string("--map=a=b"), TValuePlace{1, true}), "a=b");
  EXPECT_EQ(ValueIn(std::wstring(L"--map=\u0431=b"), TValuePlace{1, true}), L"\u0431=b");
  EXPECT_EQ(ValueIn(std::wstring(L"\u0431.map"), TValuePlace{2, false}), L"\u0431.map");
}

TEST(Grammar, PrefixIsASetting) {
  // With '/' as the prefix, the long form begins with "//" and "-x" is a plain word, so it is not
  // reported.
  EXPECT_EQ(ValidateOptions(Args({"/m", "f", "//help", "-x"}), '/', "m:", "help", false), "");
  EXPECT_EQ(OptionValue(Args({"/m", "f"}), '/', 'm', "map"), "f");
}

}  // namespace
}  // namespace fw
