/*
 * Takes a file's mark on Windows from an open handle, combining two queries.
 */
#include <windows.h>

#include "file_error_display.h"
#include "windows_text.h"

namespace mapfix_test {

TFileMark MarkOf(const std::string& path) {
  TFileMark mark;
  // Sharing read, write and delete lets the open succeed beside other handles that use them.
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  // The expectation above does not stop the test, so a failed open yields an all-zero mark.
  if (file == INVALID_HANDLE_VALUE) return mark;
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO basic{};
  EXPECT_NE(::GetFileInformationByHandle(file, &information), 0) << path;
  // The change time comes only from this second query.
  EXPECT_NE(::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic), 0) << path;
  ::CloseHandle(file);
  mark.id = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  mark.modified = basic.LastWriteTime.QuadPart;
  mark.changed = basic.ChangeTime.QuadPart;
  return mark;
}

}  // namespace mapfix_test
