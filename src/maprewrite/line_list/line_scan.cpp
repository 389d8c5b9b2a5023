/*
 * Counts, finds and replaces single bytes in a buffer. With SSE2 each function works through
 * 16-byte blocks, read with unaligned loads, and leaves the fewer than 16 bytes that remain to a
 * plain loop, which does all the work on other targets. Nothing is kept between calls, so threads
 * can run them at once on separate ranges.
 */
#include "maprewrite/line_list/line_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw {

namespace {

#if defined(__SSE2__)
constexpr std::size_t kVector = 16;

__m128i Load(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Adds up the sixteen byte counters of a vector.
std::size_t SumBytes(__m128i counters) {
  // Against zero this gives two sums, one per eight bytes, each at most 8 * 255 = 2040, so the low
  // 32 bits of each half hold it whole.
  const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#endif

}  // namespace

TLineBreakCensus CountLineBreaks(std::string_view text) {
  TLineBreakCensus census;
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  // Zero says that no CR comes before the text, so an LF as its very first byte is not counted in
  // cr_lf, even when the text is cut from a larger one.
  __m128i previous_is_cr = _mm_setzero_si128();
  while (size - at >= kVector) {
    // The per-byte counters would wrap after 255 blocks, so they are folded
    // into the totals before that.
    __m128i cr_count = _mm_setzero_si128();
    __m128i lf_count = _mm_setzero_si128();
    __m128i cr_lf_count = _mm_setzero_si128();
    for (int block = 0; block < 255 && size - at >= kVector; ++block, at += kVector) {
      const __m128i bytes = Load(data + at);
      const __m128i is_cr = _mm_cmpeq_epi8(bytes, cr);
      const __m128i is_lf = _mm_cmpeq_epi8(bytes, lf);
      // Byte i of follows_cr is set when byte i - 1 is a CR, across blocks too.
      const __m128i follows_cr =
          _mm_or_si128(_mm_slli_si128(is_cr, 1), _mm_srli_si128(previous_is_cr, 15));
      // A set byte is -1, so subtracting counts it.
      cr_count = _mm_sub_epi8(cr_count, is_cr);
      lf_count = _mm_sub_epi8(lf_count, is_lf);
      cr_lf_count = _mm_sub_epi8(cr_lf_count, _mm_and_si128(is_lf, follows_cr));
      previous_is_cr = is_cr;
    }
    census.cr += SumBytes(cr_count);
    census.lf += SumBytes(lf_count);
    census.cr_lf += SumBytes(cr_lf_count);
  }
#endif
  // The tail may begin with the LF of a pair whose CR ended the last block, so the loop starts
  // from that byte.
  char previous = at > 0 ? data[at - 1] : '\0';
  for (; at < size; ++at) {
    const char c = data[at];
    census.cr += static_cast<std::size_t>(c == '\r');
    census.lf += static_cast<std::size_t>(c == '\n');
    census.cr_lf += static_cast<std::size_t>(c == '\n' && previous == '\r');
    previous = c;
  }
  return census;
}

const char* FindLineBreak(const char* first, const char* last) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (static_cast<std::size_t>(last - first) >= kVector) {
    const __m128i bytes = Load(first);
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    // Bit i of the mask stands for byte i, so the lowest set bit is the first break: mask 0x28 has
    // bits 3 and 5 set and gives first + 3.
    if (mask != 0) return first + __builtin_ctz(static_cast<unsigned>(mask));
    first += kVector;
  }
#endif
  while (first != last && !IsLineBreak(*first)) ++first;
  return first;
}

const char* FindLastLineBreak(const char* first, const char* last) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (static_cast<std::size_t>(last - first) >= kVector) {
    const __m128i bytes = Load(last - kVector);
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    // Here the highest set bit counts: for mask 0x28 the leading zeros are 26, and 31 - 26 picks
    // byte 5 of the block.
    if (mask != 0) return last - kVector + (31 - __builtin_clz(static_cast<unsigned>(mask)));
    last -= kVector;
  }
#endif
  while (last != first) {
    --last;
    if (IsLineBreak(*last)) return last;
  }
  return nullptr;
}

void ReplaceByte(char* first, std::size_t count, char from, char to) {
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(from);
  const __m128i replacement = _mm_set1_epi8(to);
  for (; count >= kVector; count -= kVector, first += kVector) {
    const __m128i bytes = Load(first);
    const __m128i hit = _mm_cmpeq_epi8(bytes, pattern);
    // hit is 0xFF where a byte matches and 0 elsewhere, so the replacement goes in there and other
    // bytes are written back unchanged.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first),
                     _mm_or_si128(_mm_and_si128(hit, replacement), _mm_andnot_si128(hit, bytes)));
  }
#endif
  for (std::size_t at = 0; at < count; ++at) first[at] = first[at] == from ? to : first[at];
}

}  // namespace fw
