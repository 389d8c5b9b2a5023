// The raise address shown on Windows lies in the code of mapfix.exe at its
// preferred image base.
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

// The shown address lies in the code of mapfix.exe as the linker laid it
// out: the preferred image base plus the code's offset, in 32 bits.
TEST(RaiseAddress, LiesInTheImagesCodeAtItsPreferredBase) {
  const TRunResult result = RunMapfix({"-m", "no-such.map"});
  ASSERT_TRUE(result.out.starts_with("Exception at ")) << result.out;
  const std::uint32_t shown =
      static_cast<std::uint32_t>(std::stoul(result.out.substr(13, 8), nullptr, 16));
  std::ifstream image(std::filesystem::path(NativePath(MapfixBinary())), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(image), {}};
  ASSERT_GT(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(bytes.data() + dos->e_lfanew);
  const auto base = static_cast<std::uint64_t>(nt->OptionalHeader.ImageBase);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(base, 0x00400000U);
  }
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  bool inside = false;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0) continue;
    const auto begin = static_cast<std::uint32_t>(base + section->VirtualAddress);
    inside = inside || (shown >= begin && shown - begin < section->Misc.VirtualSize);
  }
  EXPECT_TRUE(inside) << result.out;
}

}  // namespace
}  // namespace mapfix_test
