// What the raise records need of the platform: where this executable's code
// lies in memory, how an address there becomes the one shown, and the
// return addresses on the stack. One implementation per platform, in
// raise_record_posix.cpp and raise_record_win32.cpp.
#pragma once

#include <cstdint>

namespace fw {

struct TImageLayout {
  static constexpr int kMaxRanges = 8;
  // Added to a loaded address to give the address shown: minus the load
  // bias on POSIX, plus the preferred base less the loaded one on Windows.
  std::uintptr_t shown_minus_loaded = 0;
  std::uintptr_t begin[kMaxRanges] = {};
  std::uintptr_t end[kMaxRanges] = {};
  int count = 0;
};

// Found once, on first use.
const TImageLayout& ImageLayout();

// The most frames CaptureFrames stores.
inline constexpr int kMaxFrames = 62;
// The return addresses on the stack, innermost (the caller's own) first;
// returns how many it stored in frames, which holds kMaxFrames.
int CaptureFrames(void** frames);

}  // namespace fw
