// The block pass 32 bytes a vector, for processors with AVX2. Built with
// AVX2 allowed, so nothing here may run before HasAvx2 said yes; it uses
// no inline function that another file could share with it.
#include "maprewrite/line_list/line_break_blocks.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace fw::line_break_blocks {

#if defined(__AVX2__)
namespace {

class TAvx2Vectors {
 public:
  explicit TAvx2Vectors(TByteSwap swap)
      : from_(_mm256_set1_epi8(swap.from)),
        flip_(_mm256_set1_epi8(static_cast<char>(swap.from ^ swap.to))) {}

  void Masks(const char* in, std::uint64_t& crs, std::uint64_t& lfs) const {
    const __m256i low = Load(in);
    const __m256i high = Load(in + 32);
    crs = Mask(_mm256_cmpeq_epi8(low, cr_)) | (Mask(_mm256_cmpeq_epi8(high, cr_)) << 32);
    lfs = Mask(_mm256_cmpeq_epi8(low, lf_)) | (Mask(_mm256_cmpeq_epi8(high, lf_)) << 32);
  }

  void CopySwapped(const char* in, char* out) const {
    Store(out, Swapped(Load(in)));
    Store(out + 32, Swapped(Load(in + 32)));
  }

  void StoreEmptyLines(char* out) const {
    for (int at = 0; at < 128; at += 32) Store(out + at, cr_lf_);
  }

 private:
  static __m256i Load(const char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  static void Store(char* at, __m256i bytes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes);
  }
  static std::uint64_t Mask(__m256i equal) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(equal));
  }
  [[nodiscard]] __m256i Swapped(__m256i bytes) const {
    return _mm256_xor_si256(bytes, _mm256_and_si256(_mm256_cmpeq_epi8(bytes, from_), flip_));
  }

  __m256i cr_ = _mm256_set1_epi8('\r');
  __m256i lf_ = _mm256_set1_epi8('\n');
  __m256i cr_lf_ = _mm256_set1_epi16(static_cast<short>('\r' | ('\n' << 8)));
  __m256i from_;
  __m256i flip_;
};

}  // namespace

char* JoinBlocksAvx2(const char* data, std::size_t size, std::size_t& at, char* out,
                     TLineState& state, TByteSwap swap) {
  return JoinBlocks(TAvx2Vectors(swap), data, size, at, out, state, swap);
}

// A constant, not code: read before this file's code may run.
extern const bool kAvx2Built = true;
#else
char* JoinBlocksAvx2(const char*, std::size_t, std::size_t&, char* out, TLineState&, TByteSwap) {
  return out;
}

// Built without the vectors: never chosen, whatever the processor has.
extern const bool kAvx2Built = false;
#endif

}  // namespace fw::line_break_blocks
