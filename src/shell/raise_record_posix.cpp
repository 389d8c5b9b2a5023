#include "shell/raise_record.h"

#include <execinfo.h>
#include <link.h>

#include <algorithm>

namespace fw {
namespace {

// The executable's load bias and its code ranges, found once. The first
// object that dl_iterate_phdr reports is always the main program.
struct TImageLayout {
  std::uintptr_t bias = 0;
  static constexpr int kMaxRanges = 8;
  std::uintptr_t begin[kMaxRanges] = {};
  std::uintptr_t end[kMaxRanges] = {};
  int count = 0;
};

int RecordMainProgram(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto* layout = static_cast<TImageLayout*>(data);
  layout->bias = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum && layout->count < TImageLayout::kMaxRanges; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      layout->begin[layout->count] = info->dlpi_addr + segment.p_vaddr;
      layout->end[layout->count] = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
      ++layout->count;
    }
  }
  return 1;  // stop after the main program
}

const TImageLayout& ImageLayout() {
  static const TImageLayout layout = [] {
    TImageLayout found;
    dl_iterate_phdr(RecordMainProgram, &found);
    return found;
  }();
  return layout;
}

bool InImage(std::uintptr_t address) {
  const TImageLayout& layout = ImageLayout();
  for (int i = 0; i < layout.count; ++i) {
    if (address >= layout.begin[i] && address < layout.end[i]) return true;
  }
  return false;
}

// A return address points after the call; one byte back lies inside the
// call instruction, which is what addr2line should name.
std::uint32_t CallSiteOffset(std::uintptr_t return_address) {
  if (!InImage(return_address - 1)) return 0;
  return static_cast<std::uint32_t>(return_address - 1 - ImageLayout().bias);
}

}  // namespace

std::uint32_t ImageOffset(const void* code_address) {
  return CallSiteOffset(reinterpret_cast<std::uintptr_t>(code_address));
}

TRaiseRecord CaptureRaiseRecord(const void* raise_return_address) {
  TRaiseRecord record;
  record.address = ImageOffset(raise_return_address);

  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  const int depth = backtrace(frames, kMaxFrames);
  void** const first = frames;
  void** const last = frames + std::max(depth, 0);
  void** raise_frame = std::find(first, last, raise_return_address);
  if (raise_frame == last) return record;

  for (void** frame = raise_frame + 1;
       frame != last && record.return_count < TRaiseRecord::kMaxReturnAddresses; ++frame) {
    const std::uint32_t offset = ImageOffset(*frame);
    if (offset != 0) record.return_addresses[record.return_count++] = offset;
  }
  return record;
}

TRaiseRecord CaptureRaiseRecordBeneathLibrary() {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  const int depth = backtrace(frames, kMaxFrames);
  int i = 0;
  while (i < depth && ImageOffset(frames[i]) != 0) ++i;  // our own frames
  while (i < depth && ImageOffset(frames[i]) == 0) ++i;  // the library's
  if (i == depth) return {};
  return CaptureRaiseRecord(frames[i]);
}

void PrepareRaiseRecords() {
  void* frames[2];
  backtrace(frames, 2);
  (void)ImageLayout();
}

}  // namespace fw
