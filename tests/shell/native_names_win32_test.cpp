// What a console shows for an error line: the names from the command line
// as they were typed, also those the ANSI code page cannot hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/native_names.h"

namespace {

TEST(WideText, PutsBackTheNamesTheCodePageCannotHold) {
  const std::wstring cyrillic = L"\u043a\u0430\u0440\u0442\u0430.map";  // карта.map
  fw::RememberWideArguments({L"mapfix.exe", L"-m", cyrillic, L"--map=" + cyrillic + L"2"});
  const std::string ansi = fw::AnsiText(cyrillic);
  const std::string line = "Unable to open file \"" + ansi + "\"";
  if (ansi.find('?') == std::string::npos) GTEST_SKIP() << "this ANSI code page holds the name";
  EXPECT_EQ(fw::WideText(line), L"Unable to open file \"" + cyrillic + L"\"");
  EXPECT_EQ(fw::WideText(fw::AnsiText(cyrillic + L"2")), cyrillic + L"2");
  EXPECT_EQ(fw::WideText("plain text"), L"plain text");
}

// Two names that read the same in the code page cannot be told apart: the
// line shows them as the code page does.
TEST(WideText, LeavesNamesThatCannotBeToldApart) {
  const std::wstring be = L"\u0431.map";
  const std::wstring ve = L"\u0432.map";
  fw::RememberWideArguments({L"mapfix.exe", be, ve});
  if (fw::AnsiText(be) != fw::AnsiText(ve)) GTEST_SKIP() << "this ANSI code page holds both";
  const std::string shown = fw::AnsiText(be);
  EXPECT_EQ(fw::WideText(shown), std::wstring(shown.begin(), shown.end()));
}

}  // namespace
