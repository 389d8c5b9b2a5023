// When the console itself fails, the error cannot be shown where errors
// go; the last-chance report on standard error names it instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "mapfix_runner.h"
#include "support/case_name.h"

namespace mapfix_test {
namespace {

// "An unhandled exception occurred at $H:", the error line, "  $H" for the
// raise site and each return address, and an empty line; CR LF each.
void ExpectLastChanceReport(const std::string& err, const std::string& error_line) {
  // error_line goes into the pattern unescaped, so a caller must escape any character that is
  // special in a regular expression. The two groups catch the address in the heading and the first
  // one listed below it.
  const std::regex report("An unhandled exception occurred at \\$([0-9A-F]{8}):\r\n" + error_line +
                          "\r\n  \\$([0-9A-F]{8})\r\n(  \\$[0-9A-F]{8}\r\n){0,16}\r\n");
  std::smatch match;
  // The whole of err must match, so extra text before or after the report fails. The assertion
  // also returns here, before the groups of a failed match are read.
  ASSERT_TRUE(std::regex_match(err, match, report)) << err;
  EXPECT_EQ(match[1], match[2]);
  // A real address is required, unlike the zeros that option errors show on a working console.
  EXPECT_NE(match[1], "00000000");
}

struct TCase {
  std::vector<std::string> arguments;
  TOutputMode stdout_mode;
};

void PrintTo(const TCase& c, std::ostream* out) {
  // Indexed by the value of TOutputMode, so the order must follow its enumerators; the table in
  // CaseName depends on it likewise.
  static const char* const kModes[] = {"captured", "closed", "/dev/full", "broken pipe"};
  *out << "mapfix";
  for (const std::string& argument : c.arguments) *out << ' ' << argument;
  *out << " > " << kModes[static_cast<int>(c.stdout_mode)];
}

class ConsoleFailure : public ::testing::TestWithParam<TCase> {};

TEST_P(ConsoleFailure, EndsWithTheLastChanceReport) {
  if (!OutputModeAvailable(GetParam().stdout_mode)) {
    GTEST_SKIP() << "this system has no such standard output";
  }
  TRunOptions options;
  options.stdout_mode = GetParam().stdout_mode;
  const TRunResult result = RunMapfix(GetParam().arguments, options);
  // Writing to a broken pipe must not end the process by a signal.
  EXPECT_EQ(result.signal, 0);
  // An error that could be displayed ends with 1; this status marks the one that could not.
  EXPECT_EQ(result.exit_status, 217);
  ExpectLastChanceReport(result.err, "EInOutError: Disk Full");
}

std::string CaseName(const TCase& c) {
  static const char* const kModes[] = {"Captured", "Closed", "DevFull", "BrokenPipe"};
  std::string name;
  // The qualification is needed: in here a plain CaseName finds the overload for TCase, which
  // hides the one for strings.
  for (const std::string& argument : c.arguments) name += mapfix_test::CaseName(argument) + "_";
  return name + "To" + kModes[static_cast<int>(c.stdout_mode)];
}

// The /nonexistent/map rows already have an open error to show, yet the report must name the
// console's failure instead.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ConsoleFailure,
    ::testing::Values(TCase{{"-x"}, TOutputMode::kClosed}, TCase{{"-x"}, TOutputMode::kDevFull},
                      TCase{{"-x"}, TOutputMode::kBrokenPipe}, TCase{{"-h"}, TOutputMode::kClosed},
                      TCase{{"-h"}, TOutputMode::kDevFull}, TCase{{"-h"}, TOutputMode::kBrokenPipe},
                      TCase{{"-m", "/nonexistent/map"}, TOutputMode::kDevFull},
                      TCase{{"-m", "/nonexistent/map"}, TOutputMode::kBrokenPipe}),
    [](const auto& test) { return CaseName(test.param); });

// A plain word is no option and prints nothing, so the closed output is never noticed and the run
// succeeds.
TEST(ConsoleFailure, NothingToPrintNeedsNoConsole) {
  TRunOptions options;
  options.stdout_mode = TOutputMode::kClosed;
  const TRunResult result = RunMapfix({"f"}, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
}

TEST(ConsoleFailure, WithStandardErrorClosedTooTheProcessStillEnds) {
  TRunOptions options;
  options.stdout_mode = TOutputMode::kClosed;
  options.close_stderr = true;
  // With nowhere left to write the report, only the way the process ends can be checked.
  const TRunResult result = RunMapfix({"-x"}, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 217);
}

}  // namespace
}  // namespace mapfix_test
