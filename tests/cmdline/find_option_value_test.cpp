// Where an option's value lies: the argument and the place in it.
#include <gtest/gtest.h>

#include <string>

#include "cmdline/option_grammar.h"
#include "option_arguments.h"

namespace fw {
namespace {

// Where the value lies, so that the same place can be read in another form
// of the same argument.
TEST(FindOptionValue, NamesTheArgumentAndWhetherTheValueFollowsAnEquals) {
  struct TCase {
    TArguments arguments;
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
    EXPECT_EQ(place.position, c.position) << c.arguments.back();
    EXPECT_EQ(place.after_equals, c.after_equals) << c.arguments.back();
  }
  EXPECT_EQ(ValueIn(std::string("--map=a=b"), TValuePlace{1, true}), "a=b");
  EXPECT_EQ(ValueIn(std::wstring(L"--map=\u0431=b"), TValuePlace{1, true}), L"\u0431=b");
  EXPECT_EQ(ValueIn(std::wstring(L"\u0431.map"), TValuePlace{2, false}), L"\u0431.map");
}

}  // namespace
}  // namespace fw
