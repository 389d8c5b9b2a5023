// Every command line through the real binary: what it prints, byte for
// byte, and the status it ends with. Map rows name files that do not
// exist, so the open error shows which file name the map branch was given.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "mapfix_runner.h"
#include "support/case_name.h"

namespace mapfix_test {
namespace {

// Runs the binary once for each row of a table and checks standard output, standard error and exit
// status. Helpers build the expected text of the option errors, while MapWith gives a marker that
// sends the row to a looser check, since the address in an open error is not known beforehand.
// Each run gets its own scratch directory as working directory, so the relative file names in the
// rows cannot meet a real file.
const std::string kUsage =
    "Usage: -h or --help\r\n"
    "Usage: -m <value> or --map=<value>\r\n";

std::string OptionError(const std::string& message) {
  // Option errors show a zero address, so they can be compared in full. A bare LF follows the
  // class name, but the line ends with CR LF.
  return "Exception at 00000000: Exception:\n" + message + ".\r\n";
}
std::string Invalid(int position, const std::string& item) {
  return OptionError("Invalid option at position " + std::to_string(position) + ": \"" + item +
                     "\"");
}
std::string NoArgumentAllowed(int position, const std::string& item) {
  // The item is the bare name: "--help=1" is reported as help, without its value.
  return OptionError("Option at position " + std::to_string(position) +
                     " does not allow an argument: " + item);
}
std::string ArgumentNeeded(int position, const std::string& item) {
  // The blank before the colon is part of the expected output.
  return OptionError("Option at position " + std::to_string(position) +
                     " needs an argument : " + item);
}
// The map branch ran with this file name: its open error names it.
std::string MapWith(const std::string& name) { return "map:" + name; }

struct TCase {
  std::vector<std::string> arguments;
  // The test body tells the two kinds apart by the leading "map:", which neither the usage text
  // nor an option error begins with.
  std::string expected;  // exact standard output, or MapWith(name)
};

void PrintTo(const TCase& c, std::ostream* out) {
  *out << "mapfix";
  // Cut to 20 bytes so that the row with a 302-byte argument stays readable in test listings.
  for (const std::string& argument : c.arguments) *out << " '" << argument.substr(0, 20) << "'";
}

class CommandLine : public ::testing::TestWithParam<TCase> {};

TEST_P(CommandLine, PrintsExactlyAndExitsWithItsStatus) {
  const TCase& c = GetParam();
  TScratchDir scratch;  // map rows run where none of their file names exist
  TRunOptions options;
  options.working_directory = scratch.Path();
  const TRunResult result = RunMapfix(c.arguments, options);

  // Errors are expected on standard output, so standard error stays empty in failing rows too.
  EXPECT_EQ(result.err, "");
  if (c.expected.starts_with("map:")) {
    // Drops the four characters of "map:". For "--map=" the name left is empty, and the error must
    // then quote an empty name.
    const std::string name = c.expected.substr(4);
    EXPECT_TRUE(result.out.starts_with("Exception at ")) << result.out;
    EXPECT_TRUE(result.out.ends_with(": EFOpenError:\nUnable to open file \"" + name + "\".\r\n"))
        << result.out;
    EXPECT_EQ(result.exit_status, 1);
    // A failed open must not leave a new file under the missing name.
    EXPECT_TRUE(scratch.Entries().empty());
  } else {
    EXPECT_EQ(result.out, c.expected);
    // The status follows from the expected text: 1 for an error, 0 for the usage or for no output,
    // as with "-hm f", which is valid but prints nothing.
    const bool shows_error = c.expected.starts_with("Exception");
    EXPECT_EQ(result.exit_status, shows_error ? 1 : 0);
  }
}

// Rows with several options fix the precedence: an invalid option beats -h, -h beats -m, and the
// letter form beats the long one in either order. In the last row the first line takes 34 bytes
// with its LF and the text up to the opening quote 31, which leaves 190 of the 255 for the name;
// the CR LF comes on top.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        TCase{{}, ""}, TCase{{"-h"}, kUsage}, TCase{{"--help"}, kUsage}, TCase{{"-h", "f"}, kUsage},
        TCase{{"-h", "-m", "f"}, kUsage}, TCase{{"-m", "f", "-h"}, kUsage}, TCase{{"f"}, ""},
        TCase{{"-m", "f"}, MapWith("f")}, TCase{{"f", "-m", "a", "b"}, MapWith("a")},
        TCase{{"--map=f"}, MapWith("f")}, TCase{{"--map="}, MapWith("")},
        TCase{{"--map=a=b"}, MapWith("a=b")}, TCase{{"--map=-f"}, MapWith("-f")},
        TCase{{"-m", "a", "-m", "b"}, MapWith("b")}, TCase{{"--map=a", "--map=b"}, MapWith("b")},
        TCase{{"--map=a", "-m", "b"}, MapWith("b")}, TCase{{"-m", "b", "--map=a"}, MapWith("b")},
        TCase{{"-m", "50%d.txt"}, MapWith("50%d.txt")}, TCase{{"-hm", "f"}, ""}, TCase{{"-hh"}, ""},
        TCase{{"--map:"}, ""}, TCase{{"-m"}, ArgumentNeeded(1, "m")},
        TCase{{"-m", "-h"}, ArgumentNeeded(1, "m")}, TCase{{"-mf"}, ArgumentNeeded(1, "m")},
        TCase{{"-hm"}, ArgumentNeeded(1, "m")}, TCase{{"-mh", "f"}, ArgumentNeeded(1, "m")},
        TCase{{"-m", ""}, ArgumentNeeded(1, "m")}, TCase{{"-x"}, Invalid(1, "x")},
        TCase{{"-H"}, Invalid(1, "H")}, TCase{{"-hx"}, Invalid(1, "x")},
        TCase{{"-x", "-y"}, Invalid(1, "x")}, TCase{{"-h", "-x"}, Invalid(2, "x")},
        TCase{{"f", "-x"}, Invalid(2, "x")}, TCase{{"-m", "f", "-x"}, Invalid(3, "x")},
        TCase{{"-:"}, Invalid(1, ":")}, TCase{{"-"}, Invalid(1, "-")},
        TCase{{"--"}, Invalid(1, "")}, TCase{{"--HELP"}, Invalid(1, "HELP")},
        TCase{{"--he"}, Invalid(1, "he")}, TCase{{"--help=1"}, NoArgumentAllowed(1, "help")},
        TCase{{"--help="}, NoArgumentAllowed(1, "help")},
        TCase{{"--map"}, ArgumentNeeded(1, "map")}, TCase{{"--map", "f"}, ArgumentNeeded(1, "map")},
        // The display is cut at 255 bytes: no closing quote, no full stop.
        TCase{{"--" + std::string(300, 'a')},
              "Exception at 00000000: Exception:\nInvalid option at position 1: \"" +
                  std::string(190, 'a') + "\r\n"}),
    [](const auto& test) {
      // GoogleTest refuses empty parameter names, so this start is what names the row without
      // arguments.
      std::string name = "Args";
      for (const std::string& argument : test.param.arguments) {
        name += "_" + mapfix_test::CaseName(argument);
      }
      return name;
    });

}  // namespace
}  // namespace mapfix_test
