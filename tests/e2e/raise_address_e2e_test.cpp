// The raise address mapfix shows: stable from run to run, and naming the
// raise site in the sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "mapfix_runner.h"

namespace mapfix_test {
namespace {

// The text in single quotes for sh, each ' written as '\''.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A raise address names the raise site in the sources, and stays the same
// from run to run.
TEST(RaiseAddress, IsStableAndNamesTheSourceLine) {
  const TRunResult first = RunMapfix({"-m", "/nonexistent/map"});
  const TRunResult second = RunMapfix({"-m", "/nonexistent/map"});
  const std::regex shown("Exception at ([0-9A-F]{8}): EFOpenError:\n.*", std::regex::extended);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first.out, match, shown)) << first.out;
  EXPECT_EQ(first.out, second.out);

  // Under wine the host's addr2line is out of reach from here; a check on
  // the host runs the toolchain's own instead.
  if (std::system("command -v addr2line >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no addr2line to run from here";
  }
  // The build tree's path may hold blanks or quotes.
  const std::string command =
      "addr2line -e " + ShellQuoted(MapfixBinary()) + " 0x" + match[1].str() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  ASSERT_TRUE(read) << command << " printed nothing";
  EXPECT_NE(std::string(line).find("src/maprewrite/"), std::string::npos) << line;
}

}  // namespace
}  // namespace mapfix_test
