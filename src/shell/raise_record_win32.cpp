// Raise addresses on Windows are addresses inside the image as the linker
// laid it out, whatever base the loader chose: the offset from the loaded
// base plus the image's preferred base. The 32-bit image prefers 0x00400000,
// so an address reads 0040xxxx and `addr2line -e mapfix.exe 0x0040xxxx`
// names it. The 64-bit image prefers 0x140000000, one digit more than the
// eight the display has: it shows the low 32 bits, and addr2line takes the
// address with the high part put back, 0x1 followed by the eight digits.
#include <windows.h>

#include <cstdint>

#include "shell/image_layout.h"
#include "shell/raise_record.h"

namespace fw {

const TImageLayout& ImageLayout() {
  static const TImageLayout layout = [] {
    TImageLayout found;
    const auto* image = reinterpret_cast<const char*>(::GetModuleHandleW(nullptr));
    if (image == nullptr) return found;
    const auto base = reinterpret_cast<std::uintptr_t>(image);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    found.shown_minus_loaded = static_cast<std::uintptr_t>(nt->OptionalHeader.ImageBase) - base;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections && found.count < TImageLayout::kMaxRanges;
         ++i, ++section) {
      if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0) {
        found.begin[found.count] = base + section->VirtualAddress;
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): the header's own layout
        found.end[found.count] = base + section->VirtualAddress + section->Misc.VirtualSize;
        ++found.count;
      }
    }
    return found;
  }();
  return layout;
}

// 62 is what every version of the call accepts.
int CaptureFrames(void** frames) {
  return static_cast<int>(::RtlCaptureStackBackTrace(0, kMaxFrames, frames, nullptr));
}

TRaiseRecord CaptureRaiseRecordBeneathLibrary() {
  // The run-time library is linked into the image, so its frames cannot be
  // told from ours by address. The frames are fixed instead: this function,
  // the new-handler that called it, operator new, and then the code that
  // asked for the memory.
  constexpr int kLibraryFrames = 3;
  void* frames[kMaxFrames];
  const int depth = CaptureFrames(frames);
  if (depth <= kLibraryFrames) return {};
  return CaptureRaiseRecord(frames[kLibraryFrames]);
}

void PrepareRaiseRecords() {
  void* frames[2];
  (void)::RtlCaptureStackBackTrace(0, 2, frames, nullptr);
  (void)ImageLayout();
}

}  // namespace fw
