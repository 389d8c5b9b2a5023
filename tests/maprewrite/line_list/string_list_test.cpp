// The line list's text conversion and line access, driven the way the map
// rewrite drives it: SetText, GetText, ReplaceAll ESC with a comma.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maprewrite/line_list/replace_all.h"
#include "maprewrite/line_list/string_list.h"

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
                    TRewriteCase{"EF BB BF 1B 0D 0A", "EF BB BF 2C 0D 0A"}));

struct TLinesCase {
  std::string text;
  std::vector<std::string> lines;
};

class LineAccess : public testing::TestWithParam<TLinesCase> {};

TEST_P(LineAccess, CountAndTextGiveTheLines) {
  TStringList list;
  list.SetText(GetParam().text);
  const std::vector<std::string>& expected = GetParam().lines;
  std::string joined;
  for (const std::string& line : expected) joined += line + "\r\n";
  EXPECT_EQ(list.Count(), expected.size());
  EXPECT_EQ(list.GetText(), joined);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineAccess,
    testing::Values(TLinesCase{"", {}}, TLinesCase{"\r\n", {""}}, TLinesCase{"one", {"one"}},
                    TLinesCase{"one\ntwo\r\n\r\nfour\rfive", {"one", "two", "", "four", "five"}},
                    TLinesCase{"\n\r\r\n\n", {"", "", "", ""}},
                    TLinesCase{std::string("a\0b\r\n\0", 6),
                               {std::string("a\0b", 3), std::string(1, '\0')}},
                    TLinesCase{"abc\r\ndef\r\n\r\nlonger line of text\r\n",
                               {"abc", "def", "", "longer line of text"}}));

TEST(StringList, ClearAndSetTextReplaceEveryLine) {
  TStringList list;
  list.SetText("a\nb\nc\n");
  ASSERT_EQ(list.Count(), 3u);
  list.SetText("x\r\ny\r\n");
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.GetText(), "x\r\ny\r\n");
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetText(), "");
}

// A text handed from one list to another, or back to the same one, keeps
// standing for the same lines after its first list changes.
TEST(StringList, TextTakenFromAListOutlivesItsChanges) {
  TStringList list;
  list.SetText("a\nb");
  const TText text = list.GetText();
  list.SetText("c\r\n");
  EXPECT_EQ(text, "a\r\nb\r\n");
  list.SetText(text);
  EXPECT_EQ(list.GetText(), "a\r\nb\r\n");
  EXPECT_EQ(list.Count(), 2u);
}

}  // namespace
}  // namespace fw
