/*
 * Runs the transform templates on rows of eight floats split over two SSE registers, and sends the
 * public calls to this build or the AVX2 one. The first call probes the processor and stores a
 * pair of function pointers. Later calls reuse that pair, so both block modes come from the same
 * build.
 */
#include "dv/encode/fdct.h"

#include <emmintrin.h>

#include "dv/encode/fdct_kernels.h"

namespace dv_fdct {

// Eight float lanes in two SSE registers.
struct V8 {
  __m128 lo, hi;
};

inline V8 operator+(V8 a, V8 b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
inline V8 operator-(V8 a, V8 b) { return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)}; }
inline V8 operator*(V8 a, float k) {
  const __m128 kv = _mm_set1_ps(k);
  return {_mm_mul_ps(a.lo, kv), _mm_mul_ps(a.hi, kv)};
}

template <>
inline V8 load_row<V8>(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i words = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), _mm_set1_epi16(128));
  // SSE2 has no signed 16-to-32-bit widening, so the sign word fills the upper half: sample 100
  // becomes -28 and stays -28, where a zero upper half would give 65508.
  const __m128i sign = _mm_srai_epi16(words, 15);
  return {_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, sign)), _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, sign))};
}

inline void transpose(V8 (&v)[8]) {
  // Transposes each 4 x 4 quadrant in place; the loop below then swaps the top-right and
  // bottom-left quadrants to complete the 8 x 8 transpose.
  _MM_TRANSPOSE4_PS(v[0].lo, v[1].lo, v[2].lo, v[3].lo);
  _MM_TRANSPOSE4_PS(v[4].hi, v[5].hi, v[6].hi, v[7].hi);
  _MM_TRANSPOSE4_PS(v[0].hi, v[1].hi, v[2].hi, v[3].hi);
  _MM_TRANSPOSE4_PS(v[4].lo, v[5].lo, v[6].lo, v[7].lo);
  for (int i = 0; i < 4; ++i) {
    const __m128 t = v[i].hi;
    v[i].hi = v[i + 4].lo;
    v[i + 4].lo = t;
  }
}

inline void store_row(V8 v, float* out) {
  // Unaligned stores: the caller's output needs no 16-byte alignment.
  _mm_storeu_ps(out, v.lo);
  _mm_storeu_ps(out + 4, v.hi);
}

}  // namespace dv_fdct

void dv_fdct_88_sse2(float* out, const uint8_t* samples) { dv_fdct::forward_88<dv_fdct::V8>(out, samples); }
void dv_fdct_248_sse2(float* out, const uint8_t* samples) { dv_fdct::forward_248<dv_fdct::V8>(out, samples); }

namespace {

struct Transforms {
  DVForwardTransform f88, f248;
};

const Transforms& transforms() {
  static const Transforms chosen = dv_fdct_has_avx2() ? Transforms{dv_fdct_88_avx2, dv_fdct_248_avx2}
                                                      : Transforms{dv_fdct_88_sse2, dv_fdct_248_sse2};
  return chosen;
}

}  // namespace

bool dv_fdct_has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available;
}

void dv_fdct_88(float* out, const uint8_t* samples) { transforms().f88(out, samples); }
void dv_fdct_248(float* out, const uint8_t* samples) { transforms().f248(out, samples); }
