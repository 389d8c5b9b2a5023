/*
 * Checks the text that FormatErrorText builds from an error's address, class name and message. A
 * table of cases sends EFOpenError objects with different messages through it, and two plain tests
 * cover an object outside the Exception family and the names and bases of the error classes.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/caught_error.h"
#include "shell/error_display.h"

namespace fw {
namespace {

struct TCase {
  const char* name;
  std::string message;
  std::uint32_t address;
  std::string expected;
};

class ErrorText : public ::testing::TestWithParam<TCase> {};

TEST_P(ErrorText, IsBuiltFromAddressClassAndMessage) {
  const TCase& c = GetParam();
  EXPECT_EQ(FormatErrorText(EFOpenError(c.message), c.address), c.expected);
}

// The fixed part for this class, "Exception at 00000000: EFOpenError:\n", is 36 characters long,
// and the whole text holds at most 255. With 218 b's the full stop is character 255 and still
// fits; 300 a's would make 336 characters, so only 219 of them remain and no full stop follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorText,
    ::testing::Values(
        TCase{"FullStopAdded", "Unable to open file \"in.txt\"", 0x1A2B,
              "Exception at 00001A2B: EFOpenError:\nUnable to open file \"in.txt\"."},
        TCase{"NoSecondFullStop", "Done.", 0xFFFFFFFF,
              "Exception at FFFFFFFF: EFOpenError:\nDone."},
        TCase{"EmptyMessage", "", 0, "Exception at 00000000: EFOpenError:\n."},
        TCase{"PercentAndBreaksUnchanged", "50%d %s\r\nx", 0,
              "Exception at 00000000: EFOpenError:\n50%d %s\r\nx."},
        TCase{"CutAt255WithoutFullStop", std::string(300, 'a'), 0,
              ("Exception at 00000000: EFOpenError:\n" + std::string(300, 'a')).substr(0, 255)},
        TCase{"ExactlyFitting", std::string(255 - 36 - 1, 'b'), 0,
              "Exception at 00000000: EFOpenError:\n" + std::string(255 - 37, 'b') + "."}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ErrorText, ObjectOutsideTheExceptionFamilyShowsItsClassOnly) {
  EXPECT_EQ(FormatErrorText(TForeignObject("std::runtime_error"), 0xABCDEF),
            "Exception at 00ABCDEF: std::runtime_error.");
}

TEST(ErrorText, ClassNamesAreTheDeclaredOnes) {
  EXPECT_EQ(EWriteError("").ClassName(), "EWriteError");
  EXPECT_EQ(EFCreateError("").ClassName(), "EFCreateError");
  EXPECT_EQ(EInOutError(101, "").ClassName(), "EInOutError");
  EXPECT_EQ(EOutOfMemory("").ClassName(), "EOutOfMemory");
  EXPECT_EQ(Exception("").ClassName(), "Exception");
  // A handler for either base class must also catch a write error.
  const EWriteError write_error("x");
  EXPECT_NE(dynamic_cast<const EFilerError*>(&write_error), nullptr);
  EXPECT_NE(dynamic_cast<const EStreamError*>(&write_error), nullptr);
}

}  // namespace
}  // namespace fw
