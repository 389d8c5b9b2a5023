// What the Windows file layer keeps of an open file: its size and what tells
// whether it is still the same, unchanged file. The size has struct stat's
// name, so that code reading it reads it on both systems.
#pragma once

#include <cstdint>

namespace fw {

struct TFileStatus {
  std::uint64_t st_size = 0;
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t last_write = 0;  // in 100 ns ticks
  std::uint32_t links = 0;
  std::uint32_t attributes = 0;
};

}  // namespace fw
