// The string replace on texts that view themselves and against a byte-by-byte
// model.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "maprewrite/line_list/replace_all.h"
#include "random_text.h"

namespace fw {
namespace {

TEST(ReplaceAll, PatternAndReplacementThatViewTheTextItself) {
  // Long enough to live on the heap, so the moved-in text takes over the
  // very buffer the views point into.
  std::string text = "abc-abc-abc-abc-abc";
  const std::string_view view(text);
  const std::string_view pattern = view.substr(0, 3);      // "abc"
  const std::string_view replacement = view.substr(3, 1);  // "-"
  EXPECT_EQ(ReplaceAll(std::move(text), pattern, replacement), "---------");
}

// Against the plainest possible replacement, on texts long enough for the
// vector loops and with many near-misses for the pattern search.
TEST(ReplaceAll, AgreesWithAByteByByteModelOnRandomTexts) {
  std::mt19937 random(20240603);
  const std::string alphabet = "ab\x1b";
  auto random_text = [&](std::size_t max_length) {
    return RandomText(random, max_length, alphabet);
  };
  for (int round = 0; round < 2000; ++round) {
    const std::string text = random_text(200);
    const std::string pattern = random_text(3);
    const std::string replacement = random_text(4);
    std::string expected;
    if (pattern.empty()) {
      expected = text;
    } else {
      std::size_t at = 0;
      while (at < text.size()) {
        if (text.compare(at, pattern.size(), pattern) == 0) {
          expected += replacement;
          at += pattern.size();
        } else {
          expected += text[at++];
        }
      }
    }
    ASSERT_EQ(ReplaceAll(text, pattern, replacement), expected)
        << "text " << testing::PrintToString(text) << " pattern " << testing::PrintToString(pattern)
        << " replacement " << testing::PrintToString(replacement);
  }
}

}  // namespace
}  // namespace fw
