// The line list as a whole: replacing its lines, and a text that outlives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maprewrite/line_list/replace_all.h"
#include "maprewrite/line_list/string_list.h"

namespace fw {
namespace {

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
