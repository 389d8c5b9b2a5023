// The file's attributes on Windows: read-only fails the save; hidden,
// system, archive and the creation time are kept.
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
#include "windows_e2e.h"
#include "windows_text.h"

namespace mapfix_test {
namespace {

// Each test writes the small map into its own scratch folder, gives or reads the file's metadata
// through Win32 calls, runs mapfix on it, and looks at the metadata again. State is set before the
// run, since the run is what might lose it. The tests share only the constant contents.
TEST(Attributes, TheReadOnlyAttributeFailsTheSave) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kContent);
  ASSERT_NE(::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY), 0);
  // Reading a read-only file is allowed, so the load passes and the error is the save's
  // EFCreateError, not EFOpenError.
  EXPECT_TRUE(ShowsFileError(RunMapfix({"-m", path}), "EFCreateError", CreateMessage(path)));
  EXPECT_TRUE(HoldsBytes(path, kContent));
  EXPECT_NE(::GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_READONLY, 0U);
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"data.map"});
}

// The attributes the save may meet are those of the old file afterwards.
TEST(Attributes, HiddenSystemAndArchiveAreKept) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kContent);
  // Windows denies CREATE_ALWAYS on a hidden or system file unless the call names those attributes
  // too, so a plain re-creation would fail here.
  const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_NE(::SetFileAttributesW(Wide(path).c_str(), attributes), 0);
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_TRUE(HoldsBytes(path, kRewritten));
  WIN32_FILE_ATTRIBUTE_DATA after{};
  ASSERT_NE(::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &after), 0);
  // Masked, so other bits the file system sets do not matter.
  EXPECT_EQ(after.dwFileAttributes & attributes, attributes);
}

// Only where a file's creation time can be set at all: wine keeps the
// host's, which cannot be.
TEST(Attributes, TheCreationTimeIsKept) {
  TScratchDir scratch;
  const std::string path = scratch.File("data.map");
  WriteFileBytes(path, kContent);
  WIN32_FILE_ATTRIBUTE_DATA before{};
  ASSERT_NE(::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &before), 0);
  ::Sleep(20);
  // The pause before this run lets the clock move on, so a replacement file with its own creation
  // time would show.
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  WIN32_FILE_ATTRIBUTE_DATA after{};
  ASSERT_NE(::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &after), 0);
  const std::string probe = scratch.File("probe");
  WriteFileBytes(probe, "");
  const HANDLE file = ::CreateFileW(Wide(probe).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  // FILETIME counts 100 ns steps from 1601: 0x01000000 in the high half is 2^56 steps, about 228
  // years, so 1829, which no new file gets by itself.
  FILETIME early{12345, 0x01000000};
  FILETIME got{};
  // Comparing the high half alone tolerates a file system that rounds the low one.
  const bool settable = ::SetFileTime(file, &early, nullptr, nullptr) != 0 &&
                        ::GetFileTime(file, &got, nullptr, nullptr) != 0 &&
                        got.dwHighDateTime == early.dwHighDateTime;
  ::CloseHandle(file);
  if (!settable) GTEST_SKIP() << "this system cannot set a file's creation time";
  EXPECT_EQ(after.ftCreationTime.dwLowDateTime, before.ftCreationTime.dwLowDateTime);
  EXPECT_EQ(after.ftCreationTime.dwHighDateTime, before.ftCreationTime.dwHighDateTime);
}

}  // namespace
}  // namespace mapfix_test
