#include "maprewrite/line_list/line_breaks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw {
namespace {

char* JoinBytes(const char* in, std::size_t count, char* out, TLineState& state, TByteSwap swap) {
  for (std::size_t at = 0; at < count; ++at) {
    const char c = in[at];
    if (c == '\n') {
      if (!state.cr_open) *out++ = '\r';
      *out++ = '\n';
      state.cr_open = false;
      state.ends_in_break = true;
    } else if (c == '\r') {
      if (state.cr_open) *out++ = '\n';
      *out++ = '\r';
      state.cr_open = true;
      state.ends_in_break = true;
    } else {
      if (state.cr_open) *out++ = '\n';
      *out++ = c == swap.from ? swap.to : c;
      state.cr_open = false;
      state.ends_in_break = false;
    }
  }
  if (count > 0) state.any = true;
  return out;
}

}  // namespace

char* JoinLines(std::string_view in, char* out, TLineState& state, TByteSwap swap) {
  const char* const data = in.data();
  const std::size_t size = in.size();
  std::size_t at = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, copied as they are (the swap aside) where
  // every CR in them is followed by an LF and every LF follows a CR: the
  // usual case in a text whose lines end in CR LF, or in none.
  constexpr std::size_t kVector = 16;
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i from = _mm_set1_epi8(swap.from);
  const __m128i flip = _mm_set1_epi8(static_cast<char>(swap.from ^ swap.to));
  for (; size - at >= kVector; at += kVector) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
    const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    const unsigned expected_lfs = ((crs << 1) | (state.cr_open ? 1u : 0u)) & 0xFFFFu;
    if (lfs != expected_lfs) {
      out = JoinBytes(data + at, kVector, out, state, swap);
      continue;
    }
    const __m128i swapped = _mm_xor_si128(bytes, _mm_and_si128(_mm_cmpeq_epi8(bytes, from), flip));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), swapped);
    out += kVector;
    state.cr_open = (crs >> 15) != 0;
    state.ends_in_break = ((crs | lfs) >> 15) != 0;
    state.any = true;
  }
#endif
  return JoinBytes(data + at, size - at, out, state, swap);
}

char* FinishLines(char* out, TLineState& state) {
  if (state.cr_open) {
    *out++ = '\n';
  } else if (state.any && !state.ends_in_break) {
    *out++ = '\r';
    *out++ = '\n';
  }
  state.cr_open = false;
  state.ends_in_break = true;
  return out;
}

}  // namespace fw
