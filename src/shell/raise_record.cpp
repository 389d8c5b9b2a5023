/*
 * Turns return addresses into image offsets and gathers them into a raise record.
 * CaptureRaiseRecord finds the raising call among the frames from CaptureFrames and keeps the
 * callers beyond it. ImageLayout supplies both the code ranges and the shift.
 */
#include "shell/raise_record.h"

#include <algorithm>

#include "shell/image_layout.h"

namespace fw {
namespace {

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
  // On POSIX with a load bias of 0x5000, return address 0x6235 becomes 0x1234.
  return static_cast<std::uint32_t>(return_address - 1 + ImageLayout().shown_minus_loaded);
}

}  // namespace

std::uint32_t ImageOffset(const void* code_address) {
  return CallSiteOffset(reinterpret_cast<std::uintptr_t>(code_address));
}

TRaiseRecord CaptureRaiseRecord(const void* raise_return_address) {
  TRaiseRecord record;
  record.address = ImageOffset(raise_return_address);

  void* frames[kMaxFrames];
  const int depth = CaptureFrames(frames);
  void** const first = frames;
  void** const last = frames + std::max(depth, 0);
  void** raise_frame = std::find(first, last, raise_return_address);
  // Without the raising frame there is no telling where the callers begin, so the record keeps its
  // address alone.
  if (raise_frame == last) return record;

  for (void** frame = raise_frame + 1;
       frame != last && record.return_count < TRaiseRecord::kMaxReturnAddresses; ++frame) {
    const std::uint32_t offset = ImageOffset(*frame);
    // A frame outside the image gives 0 and uses up no slot.
    if (offset != 0) record.return_addresses[record.return_count++] = offset;
  }
  return record;
}

}  // namespace fw
