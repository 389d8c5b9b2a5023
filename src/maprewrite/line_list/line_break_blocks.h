// The line break pass over 64 bytes at a time, written once for every
// vector width: a vector unit supplies the masks of a block's CRs and LFs
// and copies 64 bytes with the swap, and this loop decides from the masks.
// Only the line break pass itself and its tests include this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "maprewrite/line_list/line_breaks.h"

namespace fw::line_break_blocks {

inline constexpr std::size_t kBlock = 64;
// A block is taken only where a whole block more follows it: copying the
// run after a block's last LF loads 64 bytes from there.
inline constexpr std::size_t kReach = 2 * kBlock;

// One byte at a time: the pass for what no block rule covers.
char* JoinBytes(const char* in, std::size_t count, char* out, TLineState& state, TByteSwap swap);

// The block passes of each vector width. Each converts blocks from at on
// while kReach bytes remain, moves at past them and returns the end of
// what it wrote; one the target or the processor lacks converts nothing.
char* JoinBlocksSse2(const char* data, std::size_t size, std::size_t& at, char* out,
                     TLineState& state, TByteSwap swap);
char* JoinBlocksAvx2(const char* data, std::size_t size, std::size_t& at, char* out,
                     TLineState& state, TByteSwap swap);
[[nodiscard]] bool HasAvx2();
// Whether the AVX2 file was built with AVX2 allowed (it is not where the
// compiler cannot); HasAvx2 is false when it was not.
extern const bool kAvx2Built;

// TVectors has Masks(in, crs, lfs), CopySwapped(in, out) (64 bytes) and
// StoreEmptyLines(out) (64 CR LF).
template <class TVectors>
char* JoinBlocks(const TVectors& vectors, const char* data, std::size_t size, std::size_t& at,
                 char* out, TLineState& state, TByteSwap swap) {
  // Kept in registers while the loop runs.
  bool cr_open = state.cr_open;
  bool ends_in_break = state.ends_in_break;
  const std::size_t first = at;
  for (; size - at >= kReach; at += kBlock) {
    const char* const in = data + at;
    std::uint64_t crs = 0;
    std::uint64_t lfs = 0;
    vectors.Masks(in, crs, lfs);
    if (lfs == ((crs << 1) | (cr_open ? 1u : 0u))) {
      // No break at all, or CR LF only: copied as it is, the swap aside.
      vectors.CopySwapped(in, out);
      out += kBlock;
      cr_open = (crs >> 63) != 0;
      ends_in_break = ((crs | lfs) >> 63) != 0;
    } else if (crs == 0 && !cr_open && lfs == ~std::uint64_t{0}) {
      vectors.StoreEmptyLines(out);
      out += 2 * kBlock;
      ends_in_break = true;
    } else if (crs == 0 && !cr_open) {
      // Lone LFs, as in Unix lines: the run before each is copied whole,
      // then CR LF. A copy runs past its run; the next one writes over it.
      std::size_t begin = 0;
      for (std::uint64_t rest = lfs; rest != 0; rest &= rest - 1) {
        const auto lf_at = static_cast<std::size_t>(__builtin_ctzll(rest));
        vectors.CopySwapped(in + begin, out);
        out += lf_at - begin;
        out[0] = '\r';
        out[1] = '\n';
        out += 2;
        begin = lf_at + 1;
      }
      vectors.CopySwapped(in + begin, out);
      out += kBlock - begin;
      ends_in_break = (lfs >> 63) != 0;
    } else {
      state.cr_open = cr_open;
      state.ends_in_break = ends_in_break;
      out = JoinBytes(in, kBlock, out, state, swap);
      cr_open = state.cr_open;
      ends_in_break = state.ends_in_break;
    }
  }
  state.cr_open = cr_open;
  state.ends_in_break = ends_in_break;
  if (at != first) state.any = true;
  return out;
}

}  // namespace fw::line_break_blocks
