// Where the query finds an option, and in which form.
#include <gtest/gtest.h>

#include "cmdline/option_grammar.h"
#include "option_arguments.h"

namespace fw {
namespace {

TEST(FindOption, FindsTheLastMatchAndTellsItsForm) {
  const TArguments arguments = Args({"--map=a", "f", "-m", "b", "--map", "-map"});
  EXPECT_EQ(FindOption(arguments, '-', "m", -1).position, 3);
  EXPECT_FALSE(FindOption(arguments, '-', "m", -1).long_form);
  const TOptionMatch map = FindOption(arguments, '-', "map", -1);
  EXPECT_EQ(map.position, 6);  // "-map" is a match in its short form
  EXPECT_FALSE(map.long_form);
  EXPECT_EQ(FindOption(arguments, '-', "map", 5).position, 5);
  EXPECT_TRUE(FindOption(arguments, '-', "map", 5).long_form);
  EXPECT_EQ(FindOption(arguments, '-', "map", 4).position, 1);
  EXPECT_EQ(FindOption(arguments, '-', "f", -1).position, -1);
  EXPECT_EQ(FindOption(Args({"-hm"}), '-', "h", -1).position, -1);
}

}  // namespace
}  // namespace fw
