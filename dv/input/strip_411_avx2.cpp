// The 4:1:1 preparation of packed 4:2:2 sources with a whole 32-pixel slot
// row in two AVX2 registers: luma packed straight into the slot, and the
// 3-tap chroma filter run on the source bytes, with no staging line between
// conversion and decimation. Called only where the processor has AVX2
// (dv_strip_411_has_avx2); bit-identical to the SSE2 and scalar passes.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "dv/core/simd_target.h"
#include "dv/input/strip_411.h"

DV_TARGET_BEGIN("avx2")

namespace {

template <class Format>
struct PackedSlotAvx2;

template <int kY0, int kCb, int kY1, int kCr, bool kClamp>
struct PackedSlotAvx2<DVPacked422Format<kY0, kCb, kY1, kCr, kClamp>> {
  static constexpr bool kLumaEven = kY0 == 0;
  static_assert(kCb % 2 != kY0 % 2 && kCr % 2 != kY0 % 2 && kCr == kCb + 2);

  static __m256i words(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }

  // 32 source bytes, clamped to video levels where the variant clamps (as
  // the SSE2 reader: luma 16..235, chroma 16..240).
  static __m256i load(const uint8_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if constexpr (!kClamp) {
      return v;
    } else {
      const __m256i add = kLumaEven ? words(15 << 8 | 20) : words(20 << 8 | 15);
      const __m256i sub = kLumaEven ? words(31 << 8 | 36) : words(36 << 8 | 31);
      return _mm256_add_epi8(_mm256_subs_epu8(_mm256_adds_epu8(v, add), sub), _mm256_set1_epi8(16));
    }
  }
  static __m256i luma(__m256i v) {
    return kLumaEven ? _mm256_and_si256(v, words(0xFF)) : _mm256_srli_epi16(v, 8);
  }
  static __m256i chroma(__m256i v) {
    return kLumaEven ? _mm256_srli_epi16(v, 8) : _mm256_and_si256(v, words(0xFF));
  }

  // Words 0 and 1 of each 64-bit lane: Cb and Cr of output j, centred on
  // the lane's first pair (a: source bytes, b: the same 4 bytes earlier).
  static __m256i filter(__m256i a, __m256i b) {
    const __m256i centre = chroma(a);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi64(centre, 32), chroma(b)),
                                         _mm256_add_epi16(_mm256_mullo_epi16(centre, words(6)), words(2)));
    return _mm256_srli_epi16(sum, 3);
  }

  // One slot row: the 32 pixels at `pixels` (the 4 bytes before them and,
  // unless `half`, the 64 from them readable) to the slot row at `out`.
  // With `half` only pixels 0-15 are converted to luma (the slot past the
  // picture's right edge), and the chroma still reads all 64 bytes.
  static void convert(const uint8_t* pixels, uint8_t* out, bool half) {
    const __m256i a0 = load(pixels), a1 = load(pixels + 32);
    // Each 64-bit lane of a holds pairs 2j (the centre tap) and 2j + 1 (the
    // right tap); the same lane of b, 4 bytes earlier, pair 2j - 1 (the left).
    const __m256i b0 = load(pixels - 4), b1 = load(pixels + 28);
    const __m256i l0 = luma(a0), l1 = luma(a1);
    if (half) {
      const __m256i bytes = _mm256_packus_epi16(l0, l0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0))));
    } else {
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(l0, l1), _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    }
    // Outputs 0, 4, 1, 5 | 2, 6, 3, 7 as Cb, Cr byte pairs in 32-bit lanes.
    const __m256i mixed = _mm256_blend_epi32(filter(a0, b0), _mm256_slli_epi64(filter(a1, b1), 32), 0xAA);
    // Per 128-bit lane: Cb of its four outputs in words 0, 1, Cr in words 2, 3.
    const __m256i order = _mm256_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                           0, 8, 4, 12, 2, 10, 6, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i grouped = _mm256_shuffle_epi8(mixed, order);
    // Lane 0 has outputs 0, 1, 4, 5 and lane 1 outputs 2, 3, 6, 7.
    const __m128i chroma_row =
        _mm_unpacklo_epi16(_mm256_castsi256_si128(grouped), _mm256_extracti128_si256(grouped, 1));
    static_assert(kDVSlotCrOffset == kDVSlotCbOffset + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kDVSlotCbOffset), chroma_row);
  }
};

#include "dv/input/strip_411_packed_lines.h"

}  // namespace

template <class Format>
void dv_prepare_strip_lines_avx2(const DVSourcePicture& source, uint32_t height, uint32_t first, uint32_t end,
                                 uint8_t* aligned) {
  prepare_packed_lines<PackedSlotAvx2<Format>>(source, height, first, end, aligned);
}

template void dv_prepare_strip_lines_avx2<DVSourceUyvy>(const DVSourcePicture&, uint32_t, uint32_t, uint32_t, uint8_t*);
template void dv_prepare_strip_lines_avx2<DVSourceUyvyUnclamped>(const DVSourcePicture&, uint32_t, uint32_t, uint32_t,
                                                                 uint8_t*);
template void dv_prepare_strip_lines_avx2<DVSourceYuy2>(const DVSourcePicture&, uint32_t, uint32_t, uint32_t, uint8_t*);
template void dv_prepare_strip_lines_avx2<DVSourceYuy2Unclamped>(const DVSourcePicture&, uint32_t, uint32_t, uint32_t,
                                                                 uint8_t*);

DV_TARGET_END

bool dv_strip_411_has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available;
}
