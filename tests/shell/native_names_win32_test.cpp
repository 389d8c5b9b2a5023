// Names the ANSI code page cannot hold: the command line's wide text
// reaches the file name as a value, and a console shows an error line with
// the names as they were typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/custom_application.h"
#include "shell/file_name.h"
#include "shell/native_names.h"
#include "shell/process.h"

namespace {

// The argument vector as the process entry makes it from a wide command
// line: the ANSI bytes, each with its wide text beside it.
void GiveWideArguments(const std::vector<std::wstring>& wide) {
  std::vector<std::string> bytes;
  for (const std::wstring& argument : wide) bytes.push_back(fw::AnsiText(argument));
  fw::SetArgumentVector(std::move(bytes), wide);
}

class TProcessApplication : public fw::TCustomApplication {
 public:
  TProcessApplication() : fw::TCustomApplication(nullptr) {}
};

TEST(WideText, PutsBackTheNamesTheCodePageCannotHold) {
  const std::wstring cyrillic = L"\u043a\u0430\u0440\u0442\u0430.map";  // карта.map
  GiveWideArguments({L"mapfix.exe", L"-m", cyrillic, L"--map=" + cyrillic + L"2"});
  const std::string ansi = fw::AnsiText(cyrillic);
  const std::string line = "Unable to open file \"" + ansi + "\"";
  if (ansi.find('?') == std::string::npos) GTEST_SKIP() << "this ANSI code page holds the name";
  EXPECT_EQ(fw::WideText(line), L"Unable to open file \"" + cyrillic + L"\"");
  EXPECT_EQ(fw::WideText(fw::AnsiText(cyrillic + L"2")), cyrillic + L"2");
  EXPECT_EQ(fw::WideText("plain text"), L"plain text");
}

// Two names that read the same in the code page cannot be told apart in a
// line of text: the line shows them as the code page does.
TEST(WideText, LeavesNamesThatCannotBeToldApart) {
  const std::wstring be = L"\u0431.map";
  const std::wstring ve = L"\u0432.map";
  GiveWideArguments({L"mapfix.exe", be, ve});
  if (fw::AnsiText(be) != fw::AnsiText(ve)) GTEST_SKIP() << "this ANSI code page holds both";
  const std::string shown = fw::AnsiText(be);
  EXPECT_EQ(fw::WideText(shown), std::wstring(shown.begin(), shown.end()));
}

// The file name is taken from its own argument: of two that read the same
// in the code page, the one the option names.
TEST(OptionFileName, IsTheWideTextOfTheArgumentTheOptionNames) {
  const std::wstring be = L"\u0431.map";
  const std::wstring ve = L"\u0432.map";
  struct TCase {
    std::vector<std::wstring> arguments;
    std::wstring meant;
  };
  const TCase cases[] = {
      {{L"mapfix.exe", be, L"-m", ve}, ve},
      {{L"mapfix.exe", L"-m", be, ve}, be},
      {{L"mapfix.exe", L"--map=" + ve, be}, ve},
      {{L"mapfix.exe", L"--map=" + be, L"--map=" + ve}, ve},
  };
  for (const TCase& c : cases) {
    GiveWideArguments(c.arguments);
    const fw::TFileName name = TProcessApplication().OptionFileName('m', "map");
    EXPECT_EQ(name.Native(), c.meant);
    EXPECT_EQ(name.Bytes(), fw::AnsiText(c.meant));
  }
}

// A name known only as bytes is read in the ANSI code page.
TEST(FileName, FromBytesReadsTheAnsiCodePage) {
  const std::wstring accented = L"\u00e9t\u00e9.map";  // été.map
  const std::string ansi = fw::AnsiText(accented);
  if (ansi.find('?') != std::string::npos) GTEST_SKIP() << "this ANSI code page lacks the name";
  EXPECT_EQ(fw::TFileName(ansi).Native(), accented);
  EXPECT_EQ(fw::TFileName("plain.map").Native(), L"plain.map");
  EXPECT_EQ(fw::TFileName("").Native(), L"");
}

}  // namespace
