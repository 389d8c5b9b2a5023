// Files larger than the 32-bit program's address space, or close to it.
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

// A file of the given size whose first and last bytes are known, without
// writing the rest (sparse where the file system allows).
bool MakeLargeFile(const std::string& path, std::uint64_t size, const std::string& head,
                   const std::string& tail) {
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size - tail.size());
  const bool made =
      ::WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &put, nullptr) != 0 &&
      ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 &&
      ::WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &put, nullptr) != 0 &&
      put == tail.size();
  ::CloseHandle(file);
  return made;
}

std::uint64_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) == 0) return 0;
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// A file larger than the 32-bit program's whole address space is read
// through a piece at a time: 5 GiB, one line of NUL bytes between a first
// and a last line, already in form, so that it is read and not written.
TEST(AddressSpace, AFileLargerThanTheAddressSpaceIsReadThrough) {
  TScratchDir scratch;
  const std::string path = scratch.File("big.map");
  constexpr std::uint64_t kSize = std::uint64_t{5} << 30;
  const std::string head = "first line\r\n";
  const std::string tail = "\r\nlast line\r\n";
  if (!MakeLargeFile(path, kSize, head, tail)) {
    GTEST_SKIP() << "no room here for a sparse 5 GiB file";
  }
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(SizeOf(path), kSize);
  std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
  std::string read(head.size(), '\0');
  in.read(read.data(), static_cast<std::streamsize>(read.size()));
  EXPECT_EQ(read, head);
  in.seekg(static_cast<std::streamoff>(kSize - tail.size()));
  read.assign(tail.size(), '\0');
  in.read(read.data(), static_cast<std::streamsize>(read.size()));
  EXPECT_EQ(read, tail);
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"big.map"});
}

// Above 256 MiB, and growing: every line gains a CR. At 700 MiB the 32-bit
// program holds it only with the 4 GiB of address space that 64-bit Windows
// gives a program marked large-address-aware. Written and compared a block
// at a time, so that the 32-bit test itself has room.
TEST(AddressSpace, ALargeFileThatFitsIsRewrittenExactly) {
  TScratchDir scratch;
  const std::string path = scratch.File("large.map");
  std::string block;
  for (int i = 0; block.size() < (std::size_t{1} << 20); ++i) {
    block += "tile\x1b" + std::to_string(i) +
             "\x1b"
             "x\n";
  }
  const std::string rewritten_block = Rewritten(block);
  constexpr int kBlocks = 700;
  {
    std::ofstream out(std::filesystem::path(Wide(path)), std::ios::binary);
    for (int i = 0; i < kBlocks; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    ASSERT_TRUE(out.flush());
  }
  EXPECT_TRUE(Succeeded(RunMapfix({"-m", path})));
  EXPECT_EQ(SizeOf(path), std::uint64_t{rewritten_block.size()} * kBlocks);
  std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
  std::string piece(rewritten_block.size(), '\0');
  for (int i = 0; i < kBlocks; ++i) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    ASSERT_EQ(piece, rewritten_block) << "block " << i;
  }
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"large.map"});
}

}  // namespace
}  // namespace mapfix_test
