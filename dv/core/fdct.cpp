#include "dv/core/fdct.h"

#include <emmintrin.h>

namespace {

// Eight float lanes: one row (or, after the transpose, one column) of a block.
struct V8 {
  __m128 lo, hi;
};

inline V8 operator+(V8 a, V8 b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
inline V8 operator-(V8 a, V8 b) { return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)}; }
inline V8 operator*(V8 a, float k) {
  const __m128 kv = _mm_set1_ps(k);
  return {_mm_mul_ps(a.lo, kv), _mm_mul_ps(a.hi, kv)};
}

constexpr float kCos4 = 0.707106781f;        // cos(pi/4)
constexpr float kCos6 = 0.382683433f;        // cos(3 pi/8)
constexpr float kCos2MinusCos6 = 0.541196100f;
constexpr float kCos2PlusCos6 = 1.306562965f;

V8 load_row(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i words = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), _mm_set1_epi16(128));
  const __m128i sign = _mm_srai_epi16(words, 15);
  return {_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, sign)),
          _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, sign))};
}

// Even half: the 4-point transform of a0..a3, outputs at frequencies 0-3
// scaled as the 8-point outputs 0, 2, 4, 6.
void fdct4(V8& a0, V8& a1, V8& a2, V8& a3) {
  const V8 t10 = a0 + a3, t13 = a0 - a3, t11 = a1 + a2, t12 = a1 - a2;
  const V8 z1 = (t12 + t13) * kCos4;
  a0 = t10 + t11;
  a2 = t10 - t11;
  a1 = t13 + z1;
  a3 = t13 - z1;
}

// 8-point transform across the eight vectors (each lane one column).
void fdct8(V8 (&v)[8]) {
  V8 e0 = v[0] + v[7], e1 = v[1] + v[6], e2 = v[2] + v[5], e3 = v[3] + v[4];
  const V8 t7 = v[0] - v[7], t6 = v[1] - v[6], t5 = v[2] - v[5], t4 = v[3] - v[4];
  fdct4(e0, e1, e2, e3);
  const V8 t10 = t4 + t5, t11 = t5 + t6, t12 = t6 + t7;
  const V8 z5 = (t10 - t12) * kCos6;
  const V8 z2 = t10 * kCos2MinusCos6 + z5;
  const V8 z4 = t12 * kCos2PlusCos6 + z5;
  const V8 z3 = t11 * kCos4;
  const V8 z11 = t7 + z3, z13 = t7 - z3;
  v[0] = e0;
  v[2] = e1;
  v[4] = e2;
  v[6] = e3;
  v[5] = z13 + z2;
  v[3] = z13 - z2;
  v[1] = z11 + z4;
  v[7] = z11 - z4;
}

void transpose4(__m128& a, __m128& b, __m128& c, __m128& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

void transpose(V8 (&v)[8]) {
  transpose4(v[0].lo, v[1].lo, v[2].lo, v[3].lo);
  transpose4(v[4].hi, v[5].hi, v[6].hi, v[7].hi);
  transpose4(v[0].hi, v[1].hi, v[2].hi, v[3].hi);
  transpose4(v[4].lo, v[5].lo, v[6].lo, v[7].lo);
  for (int i = 0; i < 4; ++i) {
    const __m128 t = v[i].hi;
    v[i].hi = v[i + 4].lo;
    v[i + 4].lo = t;
  }
}

void load_block(V8 (&v)[8], const uint8_t* samples) {
  for (int r = 0; r < 8; ++r) v[r] = load_row(samples + 8 * r);
}

// Horizontal pass and the store in transform order.
void finish(V8 (&v)[8], float* out) {
  transpose(v);
  fdct8(v);
  for (int h = 0; h < 8; ++h) {
    _mm_storeu_ps(out + 8 * h, v[h].lo);
    _mm_storeu_ps(out + 8 * h + 4, v[h].hi);
  }
}

}  // namespace

void dv_fdct_88(float* out, const uint8_t* samples) {
  V8 v[8];
  load_block(v, samples);
  fdct8(v);
  finish(v, out);
}

void dv_fdct_248(float* out, const uint8_t* samples) {
  V8 v[8];
  load_block(v, samples);
  fdct4(v[0], v[2], v[4], v[6]);
  fdct4(v[1], v[3], v[5], v[7]);
  // Sum and difference of the two fields. Each 4-point output is
  // 2 aan(2k) T(k) per column, so the sum already carries the 1/sqrt 2.
  V8 f[8];
  for (int k = 0; k < 4; ++k) {
    f[2 * k] = v[2 * k] + v[2 * k + 1];
    f[2 * k + 1] = v[2 * k] - v[2 * k + 1];
  }
  finish(f, out);
}
