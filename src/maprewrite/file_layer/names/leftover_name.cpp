/*
 * Mixes the clock, the process id and a call counter into one number and writes its low base-62
 * digits as the suffix.
 */
#include "maprewrite/file_layer/names/leftover_name.h"

#include <chrono>

namespace fw {

std::string UniqueSuffix(std::uint64_t process_id) {
  static std::uint64_t counter = 0;
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  std::uint64_t mix =
      static_cast<std::uint64_t>(now) ^ (process_id << 20) ^ (++counter * 0x9E3779B97F4A7C15U);
  static constexpr std::string_view kDigits =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(kSuffixSize, '0');
  for (char& c : suffix) {
    // Lowest digit first: a mix of 63 would give "bbaaaa".
    c = kDigits[static_cast<std::size_t>(mix % kDigits.size())];
    mix /= kDigits.size();
  }
  return suffix;
}

}  // namespace fw
