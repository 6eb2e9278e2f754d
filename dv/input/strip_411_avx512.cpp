// The 4:1:1 preparation of packed 4:2:2 sources with a whole 32-pixel slot
// row in one AVX-512 register: luma narrowed straight into the slot, and the
// 3-tap chroma filter run on the source bytes, one output per 64-bit lane.
// Called only where the processor has AVX-512 F and BW
// (dv_strip_411_has_avx512); bit-identical to the AVX2, SSE2 and scalar passes.
#include "dv/core/simd_target.h"

// The AVX-512 narrowing intrinsics start from an undefined vector.
DV_UNDEFINED_VECTOR_WARNINGS_OFF
#include <immintrin.h>
DV_UNDEFINED_VECTOR_WARNINGS_ON

#include <algorithm>
#include <cstring>

#include "dv/input/strip_411.h"

DV_TARGET_BEGIN("avx512f,avx512bw")

namespace {

template <class Format>
struct PackedSlotAvx512;

template <int kY0, int kCb, int kY1, int kCr, bool kClamp>
struct PackedSlotAvx512<DVPacked422Format<kY0, kCb, kY1, kCr, kClamp>> {
  static constexpr bool kLumaEven = kY0 == 0;
  static_assert(kCb % 2 != kY0 % 2 && kCr % 2 != kY0 % 2 && kCr == kCb + 2);

  static __m512i words(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }

  // 64 source bytes, clamped to video levels where the variant clamps (as
  // the SSE2 reader: luma 16..235, chroma 16..240).
  static __m512i load(const uint8_t* p) {
    const __m512i v = _mm512_loadu_si512(p);
    if constexpr (!kClamp) {
      return v;
    } else {
      const __m512i add = kLumaEven ? words(15 << 8 | 20) : words(20 << 8 | 15);
      const __m512i sub = kLumaEven ? words(31 << 8 | 36) : words(36 << 8 | 31);
      return _mm512_add_epi8(_mm512_subs_epu8(_mm512_adds_epu8(v, add), sub), _mm512_set1_epi8(16));
    }
  }
  static __m512i luma(__m512i v) {
    return kLumaEven ? _mm512_and_si512(v, words(0xFF)) : _mm512_srli_epi16(v, 8);
  }
  static __m512i chroma(__m512i v) {
    return kLumaEven ? _mm512_srli_epi16(v, 8) : _mm512_and_si512(v, words(0xFF));
  }

  // One slot row: the 32 pixels at `pixels` (the 4 bytes before them and the
  // 64 from them readable) to the slot row at `out`. With `half` only pixels
  // 0-15 are stored as luma (the slot past the picture's right edge).
  static void convert(const uint8_t* pixels, uint8_t* out, bool half) {
    const __m512i a = load(pixels);
    const __m256i luma_bytes = _mm512_cvtepi16_epi8(luma(a));
    if (half) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(luma_bytes));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), luma_bytes);
    }
    // Each 64-bit lane j of a holds pairs 2j (the centre tap) and 2j + 1 (the
    // right tap); the same lane of the load 4 bytes earlier, pair 2j - 1.
    const __m512i centre = chroma(a);
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(_mm512_srli_epi64(centre, 32), chroma(load(pixels - 4))),
                                         _mm512_add_epi16(_mm512_mullo_epi16(centre, words(6)), words(2)));
    // Words 0 and 1 of lane j: Cb and Cr of output j.
    const __m512i filtered = _mm512_srli_epi16(sum, 3);
    const __m128i cb = _mm512_cvtepi64_epi8(filtered), cr = _mm512_cvtepi64_epi8(_mm512_srli_epi64(filtered, 16));
    static_assert(kDVSlotCrOffset == kDVSlotCbOffset + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kDVSlotCbOffset), _mm_unpacklo_epi64(cb, cr));
  }
};

#include "dv/input/strip_411_packed_lines.h"

}  // namespace

template <class Format>
void dv_prepare_strip_lines_avx512(const DVSourcePicture& source, uint32_t height, uint32_t first, uint32_t end,
                                   uint8_t* aligned) {
  prepare_packed_lines<PackedSlotAvx512<Format>>(source, height, first, end, aligned);
}

template void dv_prepare_strip_lines_avx512<DVSourceUyvy>(const DVSourcePicture&, uint32_t, uint32_t, uint32_t,
                                                          uint8_t*);
template void dv_prepare_strip_lines_avx512<DVSourceUyvyUnclamped>(const DVSourcePicture&, uint32_t, uint32_t,
                                                                   uint32_t, uint8_t*);
template void dv_prepare_strip_lines_avx512<DVSourceYuy2>(const DVSourcePicture&, uint32_t, uint32_t, uint32_t,
                                                          uint8_t*);
template void dv_prepare_strip_lines_avx512<DVSourceYuy2Unclamped>(const DVSourcePicture&, uint32_t, uint32_t,
                                                                   uint32_t, uint8_t*);

DV_TARGET_END

bool dv_strip_411_has_avx512() {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return available;
}
