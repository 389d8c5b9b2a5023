// The line list's text conversion driven the way the map rewrite drives it:
// SetText, GetText, ReplaceAll ESC with a comma.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maprewrite/line_list/replace_all.h"
#include "maprewrite/line_list/string_list.h"
#include "support/case_name.h"

namespace fw {
namespace {

// Text from hexadecimal byte values: "41 1B 42" is "A\x1b" "B".
std::string Bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t at = 0; at < hex.size(); at += 3) {
    bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

std::size_t CountCrLf(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos;
       at = text.find("\r\n", at + 2)) {
    ++count;
  }
  return count;
}

std::string Rewrite(std::string content) {
  TStringList lines;
  lines.SetText(std::move(content));
  std::string text = ReplaceAll(lines.GetText(), "\x1b", ",");
  lines.SetText(std::move(text));
  return lines.GetText();
}

struct TRewriteCase {
  std::string before;
  std::string after;
};

class RewriteBytes : public testing::TestWithParam<TRewriteCase> {};

TEST_P(RewriteBytes, GivesTheBytesAfterAndIsStableOnASecondRun) {
  const std::string before = Bytes(GetParam().before);
  const std::string after = Bytes(GetParam().after);

  TStringList lines;
  lines.SetText(before);
  // Every line of the result ends with exactly one CR LF, so the count of
  // CR LF pairs is the count of lines.
  EXPECT_EQ(lines.Count(), CountCrLf(after));
  EXPECT_EQ(Rewrite(before), after);
  EXPECT_EQ(Rewrite(after), after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RewriteBytes,
    testing::Values(TRewriteCase{"", ""}, TRewriteCase{"41 1B 42 0D 0A", "41 2C 42 0D 0A"},
                    TRewriteCase{"41 1B 42", "41 2C 42 0D 0A"}, TRewriteCase{"1B", "2C 0D 0A"},
                    TRewriteCase{"1B 1B", "2C 2C 0D 0A"},
                    TRewriteCase{"61 1B 1B 1B 62 0D 0A 63 1B", "61 2C 2C 2C 62 0D 0A 63 2C 0D 0A"},
                    TRewriteCase{"41 0A 42 0A", "41 0D 0A 42 0D 0A"},
                    TRewriteCase{"41 0D 42", "41 0D 0A 42 0D 0A"}, TRewriteCase{"0D", "0D 0A"},
                    TRewriteCase{"41 0A 0D 42", "41 0D 0A 0D 0A 42 0D 0A"},
                    TRewriteCase{"41 0D 0D 0A 42", "41 0D 0A 0D 0A 42 0D 0A"},
                    TRewriteCase{"0D 0A", "0D 0A"}, TRewriteCase{"0A 0A", "0D 0A 0D 0A"},
                    TRewriteCase{"41 0D 0A 0D 0A", "41 0D 0A 0D 0A"},
                    TRewriteCase{"41 00 1B 0D 0A", "41 00 2C 0D 0A"},
                    TRewriteCase{"EF BB BF 1B 0D 0A", "EF BB BF 2C 0D 0A"}),
    [](const auto& test) { return mapfix_test::CaseName(Bytes(test.param.before)); });

}  // namespace
}  // namespace fw
