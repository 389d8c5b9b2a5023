// The string replace, a table of texts, patterns and replacements.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "maprewrite/line_list/replace_all.h"
#include "random_text.h"
#include "support/case_name.h"

namespace fw {
namespace {

struct TReplaceCase {
  std::string text;
  std::string pattern;
  std::string replacement;
  std::string expected;
};

class ReplaceAllCases : public testing::TestWithParam<TReplaceCase> {};

TEST_P(ReplaceAllCases, ReplacesEveryOccurrenceLeftToRight) {
  const TReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceAll(c.text, c.pattern, c.replacement), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceAllCases,
    testing::Values(
        // One byte for one byte, as the rewrite uses it.
        TReplaceCase{"a\x1b\x1b"
                     "b\x1b",
                     "\x1b", ",", "a,,b,"},
        TReplaceCase{std::string("\0a\0", 3), std::string(1, '\0'), ",", ",a,"},
        TReplaceCase{"Aa", "a", "b", "Ab"},
        // No occurrence, an empty text, an empty pattern: unchanged.
        TReplaceCase{"abc", "d", "x", "abc"}, TReplaceCase{"", "a", "b", ""},
        TReplaceCase{"abc", "", "x", "abc"},
        // Occurrences do not overlap; the search resumes after the replaced bytes.
        TReplaceCase{"aaa", "aa", "b", "ba"}, TReplaceCase{"aaa", "aa", "ba", "baa"},
        TReplaceCase{"aaaa", "aa", "ab", "abab"},
        // Replaced bytes are never searched again, whatever they hold.
        TReplaceCase{"abab", "ab", "abab", "abababab"}, TReplaceCase{"aaaa", "a", "aa", "aaaaaaaa"},
        TReplaceCase{"xaay", "a", "aa", "xaaaay"},
        // Longer and shorter replacements, at the edges too.
        TReplaceCase{"XaXbX", "X", "YYY", "YYYaYYYbYYY"},
        TReplaceCase{"aXXbXXcX", "XX", "Y", "aYbYcX"}, TReplaceCase{"xaay", "a", "", "xy"},
        TReplaceCase{"aaXaaX", "aaX", "b", "bb"}, TReplaceCase{"abcabd", "abd", "", "abc"},
        // A partial match that falls back inside the pattern.
        TReplaceCase{"aabaabaaab", "aaab", "#", "aabaab#"},
        TReplaceCase{"abababc", "ababc", "-", "ab-"}),
    [](const auto& test) {
      return "In_" + mapfix_test::CaseName(test.param.text) + "_Replace_" +
             mapfix_test::CaseName(test.param.pattern) + "_By_" +
             mapfix_test::CaseName(test.param.replacement);
    });

}  // namespace
}  // namespace fw
