/*
 * Rewrites text that arrives in pieces so that its lines end in CR LF, replacing one chosen byte
 * value on the way. JoinLines lets a vector pass take whole blocks and gives the rest to
 * JoinBytes. Both work on the same TLineState, so a CR LF split between two pieces still counts as
 * one break. FinishLines has to come after the last piece, because only then is it known whether a
 * break is still owed.
 */
#include "maprewrite/line_list/line_breaks.h"

#include "maprewrite/line_list/line_break_blocks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace fw {
namespace line_break_blocks {

// A CR is written at once and its LF stays owed through cr_open until the next byte is known. So
// "a", CR, CR, "b" gives "a", CR LF, CR LF, "b": the second CR and the "b" each pay the LF owed
// before them.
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
  // An empty piece must not set this, or FinishLines would add a CR LF to an empty text.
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
      // Bit i stands for byte i of the block: an LF at byte 20 is bit 4 of the second mask,
      // shifted by 16 to bit 20.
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
    // Widened to 64 bits because Masks shifts the result by up to 48.
    return static_cast<std::uint32_t>(_mm_movemask_epi8(equal));
  }
  [[nodiscard]] __m128i Swapped(__m128i bytes) const {
    // The comparison keeps flip_ only where a byte equals from, and from ^ (from ^ to) is to;
    // other bytes are XORed with zero.
    return _mm_xor_si128(bytes, _mm_and_si128(_mm_cmpeq_epi8(bytes, from_), flip_));
  }

  __m128i cr_ = _mm_set1_epi8('\r');
  __m128i lf_ = _mm_set1_epi8('\n');
  // x86 stores the low byte first, so CR sits in the low half.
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
  // Asked here, at the first conversion, with three CPUID instructions:
  // __builtin_cpu_supports links in a set-up that runs a dozen of them at
  // every start, and in a virtual machine each one traps to the host (9 us
  // on the machines this is measured on).
  if (!kAvx2Built || __get_cpuid_max(0, nullptr) < 7) return false;
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  // Without OSXSAVE the xgetbv below would raise an invalid opcode fault.
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
  // The system must save the vector registers' upper halves too.
  unsigned saved_low = 0;
  unsigned saved_high = 0;
  __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
  if ((saved_low & 6U) != 6U) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX2) != 0;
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
  // Whichever pass runs moves at forward: of 200 bytes it takes 128 and leaves 72.
  out = avx2 ? line_break_blocks::JoinBlocksAvx2(data, size, at, out, state, swap)
             : line_break_blocks::JoinBlocksSse2(data, size, at, out, state, swap);
  // What the blocks leave, fewer than two blocks, byte by byte.
  return JoinBytes(data + at, size - at, out, state, swap);
}

char* FinishLines(char* out, TLineState& state) {
  if (state.cr_open) {
    *out++ = '\n';
  } else if (state.any && !state.ends_in_break) {
    *out++ = '\r';
    *out++ = '\n';
  }
  // A second call now writes nothing.
  state.cr_open = false;
  state.ends_in_break = true;
  return out;
}

}  // namespace fw
