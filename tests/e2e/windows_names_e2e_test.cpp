// Every form of a Windows name reaches the file: short 8.3 names, other
// cases, both separators, long paths, and names outside the ANSI code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "file_error_display.h"
#include "mapfix_runner.h"
#include "support/case_name.h"
#include "windows_e2e.h"
#include "windows_text.h"

namespace mapfix_test {
namespace {

std::string Backslashed(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// The file keeps its own name, whichever form of it was typed: its short
// 8.3 name, or its name in another case.
TEST(Names, TheFileKeepsItsOwnName) {
  TScratchDir scratch;
  const std::string long_name = "a long name for a map.map";
  WriteFileBytes(scratch.File(long_name), kContent);
  WriteFileBytes(scratch.File("Data.map"), kContent);
  std::vector<std::string> typed{"DATA.MAP"};
  std::wstring short_name(MAX_PATH, L'\0');
  const DWORD length =
      ::GetShortPathNameW(Wide(scratch.File(long_name)).c_str(), short_name.data(), MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    short_name.resize(length);
    if (short_name.find(L'~') != std::wstring::npos) typed.push_back(mapfix_test::Utf8(short_name));
  }
  for (const std::string& name : typed) {
    SCOPED_TRACE(name);
    TRunOptions options;
    options.working_directory = scratch.Path();
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", name}, options)));
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"Data.map", long_name}));
  }
  EXPECT_TRUE(HoldsBytes(scratch.File("Data.map"), kRewritten));
  if (typed.size() < 2) GTEST_SKIP() << "this file system gives no 8.3 short names";
  EXPECT_TRUE(HoldsBytes(scratch.File(long_name), kRewritten));
}

// A path longer than MAX_PATH (260 characters), as the manifest allows.
// The folders go again by their \\?\ names, which any length takes.
TEST(Names, APathLongerThanMaxPathWorks) {
  TScratchDir scratch;
  std::vector<std::wstring> folders;
  std::wstring folder = L"\\\\?\\" + Wide(Backslashed(scratch.Path()));
  while (folder.size() < 300) {
    folder += L"\\" + std::wstring(60, L'f');
    ASSERT_NE(::CreateDirectoryW(folder.c_str(), nullptr), 0);
    folders.push_back(folder);
  }
  const std::string path = Utf8(folder.substr(4)) + "\\data.map";
  WriteFileBytes(path, kContent);
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_TRUE(HoldsBytes(path, kRewritten));
  ::DeleteFileW((folder + L"\\data.map").c_str());
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::RemoveDirectoryW(it->c_str());
}

struct TNameCase {
  std::string name;  // how the file is named; "@" stands for the scratch folder
  bool relative;     // run in the scratch folder
};

void PrintTo(const TNameCase& c, std::ostream* out) { *out << c.name; }

class Names : public ::testing::TestWithParam<TNameCase> {};

TEST_P(Names, EveryFormOfANameReachesTheFile) {
  TScratchDir scratch;
  ASSERT_TRUE(std::filesystem::create_directory(Wide(scratch.File("sub"))));
  const std::string path = scratch.File("sub/data.map");
  WriteFileBytes(path, kContent);
  std::string name = GetParam().name;
  if (const std::size_t at = name.find('@'); at != std::string::npos) {
    name.replace(
        at, 1, name.find('\\') != std::string::npos ? Backslashed(scratch.Path()) : scratch.Path());
  }
  TRunOptions options;
  if (GetParam().relative) options.working_directory = scratch.Path();
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", name}, options)));
  EXPECT_TRUE(HoldsBytes(path, kRewritten));
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"sub"});
}

INSTANTIATE_TEST_SUITE_P(Forms, Names,
                         ::testing::Values(TNameCase{"sub/data.map", true},
                                           TNameCase{"sub\\data.map", true},
                                           TNameCase{".\\sub\\..\\sub\\data.map", true},
                                           TNameCase{"@\\sub\\data.map", false},
                                           TNameCase{"@/sub/data.map", false},
                                           TNameCase{"\\\\?\\@\\sub\\data.map", false}),
                         [](const auto& test) { return mapfix_test::CaseName(test.param.name); });

// Names outside the ANSI code page reach the file through the wide command
// line; the error line shows the name in the ANSI code page.
TEST(Names, CharactersOutsideTheAnsiCodePageWork) {
  for (const std::string& name :
       {std::string("\xC3\xA9t\xC3\xA9.map"),                         // in most ANSI code pages
        std::string("\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.map"),  // Cyrillic
        std::string("\xE5\x9C\xB0\xE5\x9B\xB3.map")}) {               // CJK
    SCOPED_TRACE(name);
    TScratchDir scratch;
    const std::string path = scratch.File(name);
    WriteFileBytes(path, kContent);
    TRunOptions options;
    options.working_directory = scratch.Path();
    EXPECT_TRUE(Succeeded(RunMapfix({"-m", name}, options)));
    EXPECT_TRUE(HoldsBytes(path, kRewritten));
    EXPECT_TRUE(Succeeded(RunMapfix({"--map=" + path})));
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{name});

    const std::string missing = "no-" + name;
    EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", missing}, options), "EFOpenError",
                               OpenMessage(Ansi(Wide(missing)))));
  }
}

// Two names that differ only outside the ANSI code page read the same in
// it; the option's own argument tells which is meant, and only that file
// is rewritten. A missing one is named in the error line by its ANSI bytes.
TEST(Names, TheOptionNamesTheFileMeantOfTwoTheAnsiCodePageCannotTellApart) {
  const std::string first = "\xD0\xB1.map";   // Cyrillic be
  const std::string second = "\xD0\xB2.map";  // Cyrillic ve
  if (Ansi(Wide(first)) != Ansi(Wide(second))) {
    GTEST_SKIP() << "this ANSI code page holds both names";
  }
  struct TCase {
    std::vector<std::string> arguments;
    std::string meant;
  };
  const TCase cases[] = {
      {{"-m", first, "-m", second}, second},
      {{first, "--map=" + second}, second},
      {{"--map=" + first, second}, first},
      {{"-m", second, first}, second},
  };
  for (const TCase& c : cases) {
    const std::string other = c.meant == first ? second : first;
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    TScratchDir scratch;
    WriteFileBytes(scratch.File(first), kContent);
    WriteFileBytes(scratch.File(second), kContent);
    TRunOptions options;
    options.working_directory = scratch.Path();
    EXPECT_TRUE(Succeeded(RunMapfix(c.arguments, options)));
    EXPECT_TRUE(HoldsBytes(scratch.File(c.meant), kRewritten));
    EXPECT_TRUE(HoldsBytes(scratch.File(other), kContent));
    EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{first, second}));
  }
  // Only the other file exists: the one meant is missing, whatever the
  // other's ANSI form, and the line shows the name in the ANSI code page.
  TScratchDir scratch;
  WriteFileBytes(scratch.File(first), kContent);
  TRunOptions options;
  options.working_directory = scratch.Path();
  EXPECT_TRUE(ShowsFileError(RunMapfix({first, "--map=" + second}, options), "EFOpenError",
                             OpenMessage(Ansi(Wide(second)))));
  EXPECT_TRUE(HoldsBytes(scratch.File(first), kContent));
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{first});
}

}  // namespace
}  // namespace mapfix_test
