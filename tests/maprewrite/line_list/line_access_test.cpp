// The line list's line access: the count and the text of the lines it was
// given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maprewrite/line_list/replace_all.h"
#include "maprewrite/line_list/string_list.h"
#include "support/case_name.h"

namespace fw {
namespace {

// The lines are held without their breaks: an empty text has none, a lone CR LF has one empty
// line.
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
  // The last line gets a CR LF too, so "one" is expected back as "one\r\n".
  for (const std::string& line : expected) joined += line + "\r\n";
  EXPECT_EQ(list.Count(), expected.size());
  EXPECT_EQ(list.GetText(), joined);
}

// "\n\r\r\n\n" breaks at LF, CR, CR LF and LF, hence four empty lines. A text holding NUL needs
// its length given, or it would end at the first NUL. Test names come from the text alone, so no
// two cases may share one.
INSTANTIATE_TEST_SUITE_P(
    Texts, LineAccess,
    testing::Values(TLinesCase{"", {}}, TLinesCase{"\r\n", {""}}, TLinesCase{"one", {"one"}},
                    TLinesCase{"one\ntwo\r\n\r\nfour\rfive", {"one", "two", "", "four", "five"}},
                    TLinesCase{"\n\r\r\n\n", {"", "", "", ""}},
                    TLinesCase{std::string("a\0b\r\n\0", 6),
                               {std::string("a\0b", 3), std::string(1, '\0')}},
                    TLinesCase{"abc\r\ndef\r\n\r\nlonger line of text\r\n",
                               {"abc", "def", "", "longer line of text"}}),
    [](const auto& test) { return mapfix_test::CaseName(test.param.text); });

}  // namespace
}  // namespace fw
