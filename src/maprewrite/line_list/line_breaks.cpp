#include "maprewrite/line_list/line_breaks.h"

#include "maprewrite/line_list/line_break_blocks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw {
namespace line_break_blocks {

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

#if defined(__SSE2__)
namespace {

class TSse2Vectors {
 public:
  explicit TSse2Vectors(TByteSwap swap)
      : from_(_mm_set1_epi8(swap.from)),
        flip_(_mm_set1_epi8(static_cast<char>(swap.from ^ swap.to))) {}

  void Masks(const char* in, std::uint64_t& crs, std::uint64_t& lfs) const {
    crs = 0;
    lfs = 0;
    for (int at = 0; at < 64; at += 16) {
      const __m128i bytes = Load(in + at);
      crs |= Mask(_mm_cmpeq_epi8(bytes, cr_)) << at;
      lfs |= Mask(_mm_cmpeq_epi8(bytes, lf_)) << at;
    }
  }

  void CopySwapped(const char* in, char* out) const {
    for (int at = 0; at < 64; at += 16) Store(out + at, Swapped(Load(in + at)));
  }

  void StoreEmptyLines(char* out) const {
    for (int at = 0; at < 128; at += 16) Store(out + at, cr_lf_);
  }

 private:
  static __m128i Load(const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  static void Store(char* at, __m128i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
  }
  static std::uint64_t Mask(__m128i equal) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(equal));
  }
  [[nodiscard]] __m128i Swapped(__m128i bytes) const {
    return _mm_xor_si128(bytes, _mm_and_si128(_mm_cmpeq_epi8(bytes, from_), flip_));
  }

  __m128i cr_ = _mm_set1_epi8('\r');
  __m128i lf_ = _mm_set1_epi8('\n');
  __m128i cr_lf_ = _mm_set1_epi16(static_cast<short>('\r' | ('\n' << 8)));
  __m128i from_;
  __m128i flip_;
};

}  // namespace

char* JoinBlocksSse2(const char* data, std::size_t size, std::size_t& at, char* out,
                     TLineState& state, TByteSwap swap) {
  return JoinBlocks(TSse2Vectors(swap), data, size, at, out, state, swap);
}
#else
char* JoinBlocksSse2(const char*, std::size_t, std::size_t&, char* out, TLineState&, TByteSwap) {
  return out;
}
#endif

bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

}  // namespace line_break_blocks

using line_break_blocks::JoinBytes;

char* JoinLines(std::string_view in, char* out, TLineState& state, TByteSwap swap) {
  const char* const data = in.data();
  const std::size_t size = in.size();
  std::size_t at = 0;
  // The widest vectors the processor has, asked once.
  static const bool avx2 = line_break_blocks::HasAvx2();
  out = avx2 ? line_break_blocks::JoinBlocksAvx2(data, size, at, out, state, swap)
             : line_break_blocks::JoinBlocksSse2(data, size, at, out, state, swap);
#if defined(__SSE2__)
  // What is left of the blocks, sixteen bytes at a time, copied as they are (the swap aside) where
  // every CR in them is followed by an LF and every LF follows a CR: the
  // usual case in a text whose lines end in CR LF, or in none.
  constexpr std::size_t kVector = 16;
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i from = _mm_set1_epi8(swap.from);
  const __m128i flip = _mm_set1_epi8(static_cast<char>(swap.from ^ swap.to));
  const __m128i cr_lf = _mm_set1_epi16(static_cast<short>('\r' | ('\n' << 8)));
  const auto swapped_at = [&](const char* where) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(where));
    return _mm_xor_si128(bytes, _mm_and_si128(_mm_cmpeq_epi8(bytes, from), flip));
  };
  // Kept in registers while the loop runs.
  bool cr_open = state.cr_open;
  bool ends_in_break = state.ends_in_break;
  bool any = state.any;
  for (; size - at >= kVector; at += kVector) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
    const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    const unsigned expected_lfs = ((crs << 1) | (cr_open ? 1u : 0u)) & 0xFFFFu;
    any = true;
    if (lfs == expected_lfs) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), swapped_at(data + at));
      out += kVector;
      cr_open = (crs >> 15) != 0;
      ends_in_break = ((crs | lfs) >> 15) != 0;
    } else if (lfs == 0xFFFFu && !cr_open) {
      // Sixteen empty lines.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), cr_lf);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kVector), cr_lf);
      out += 2 * kVector;
      ends_in_break = true;
    } else if (crs == 0 && !cr_open && size - at >= 2 * kVector) {
      // Lone LFs only, as in a file of Unix lines: the run before each is
      // copied sixteen bytes at a time straight from the text, then the LF
      // written as CR LF. A store may run past what it copies; the next
      // one writes over that.
      unsigned begin = 0;
      for (unsigned rest = lfs; rest != 0; rest &= rest - 1) {
        const auto lf_at = static_cast<unsigned>(__builtin_ctz(rest));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), swapped_at(data + at + begin));
        out += lf_at - begin;
        out[0] = '\r';
        out[1] = '\n';
        out += 2;
        begin = lf_at + 1;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), swapped_at(data + at + begin));
      out += kVector - begin;
      ends_in_break = (lfs >> 15) != 0;
    } else {
      state.cr_open = cr_open;
      state.ends_in_break = ends_in_break;
      out = JoinBytes(data + at, kVector, out, state, swap);
      cr_open = state.cr_open;
      ends_in_break = state.ends_in_break;
    }
  }
  state.cr_open = cr_open;
  state.ends_in_break = ends_in_break;
  state.any = any;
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
