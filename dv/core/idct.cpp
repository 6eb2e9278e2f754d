#include "dv/core/idct.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "dv/core/tables.h"

namespace {

// The first pass works at twice the output scale and the second at the
// output scale, kFractionBits fractional bits; the level shift and the output
// rounding are added before the final shift, so they take no headroom.
constexpr int kFractionBits = 6;
static_assert(kDVIdctInputScale << 2 == 1 << kFractionBits, "8-point factorised gain is 8");
constexpr int kLevelShift = (128 << kFractionBits) + (1 << (kFractionBits - 1));

int16_t saturate16(int32_t x) { return static_cast<int16_t>(std::clamp(x, -32768, 32767)); }

// An AC input of the transform: the coefficient scaled by its weight, rounded.
int16_t ac_input(int16_t c, uint16_t weight, int shift) {
  return saturate16((int32_t{c} * weight + (1 << (shift - 1))) >> shift);
}

// DC input of the transform.
int16_t dc_input(int16_t dc8, uint16_t weight) {
  return saturate16((int32_t{dc8} * weight + (1 << (kDVDCDequantShift - 1))) >> kDVDCDequantShift);
}

uint8_t output_sample(int16_t x) {
  return static_cast<uint8_t>(std::clamp(saturate16(x + kLevelShift) >> kFractionBits, 0, 255));
}

// Lanes of 8 signed 16-bit values, portable reference.
struct ScalarOps {
  struct V {
    int16_t lane[8];
  };

  static V adds(V a, V b) {
    V r;
    for (int i = 0; i < 8; ++i) r.lane[i] = saturate16(int32_t{a.lane[i]} + b.lane[i]);
    return r;
  }
  // x / 2 rounded half to even (no bias, no overflow).
  static V halve(V a) {
    V r;
    for (int i = 0; i < 8; ++i) {
      const int16_t k = static_cast<int16_t>(a.lane[i] >> 1);
      r.lane[i] = static_cast<int16_t>(k + (a.lane[i] & k & 1));
    }
    return r;
  }
  static V subs(V a, V b) {
    V r;
    for (int i = 0; i < 8; ++i) r.lane[i] = saturate16(int32_t{a.lane[i]} - b.lane[i]);
    return r;
  }
  // High half of the 32-bit product, rounded: (x k + 2^15) >> 16.
  static V mulhi(V a, int16_t k) {
    V r;
    for (int i = 0; i < 8; ++i) r.lane[i] = static_cast<int16_t>((int32_t{a.lane[i]} * k + 32768) >> 16);
    return r;
  }
  static bool only_dc(const V (&r)[8]) {
    for (int n = 1; n < 64; ++n)
      if (r[n >> 3].lane[n & 7] != 0) return false;
    return true;
  }
  static V broadcast_dc(V a) {
    V r;
    for (int16_t& x : r.lane) x = a.lane[0];
    return r;
  }
  static void transpose(V (&r)[8]) {
    V t[8];
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) t[i].lane[j] = r[j].lane[i];
    std::copy(t, t + 8, r);
  }
  static void dequantise(V (&r)[8], const int16_t* c, const uint16_t* w, int shift) {
    for (int n = 0; n < 64; ++n) r[n >> 3].lane[n & 7] = ac_input(c[n], w[n], shift);
    r[0].lane[0] = dc_input(c[0], w[0]);
  }
  static void store(uint8_t* out, const V (&r)[8]) {
    for (int n = 0; n < 64; ++n) out[n] = output_sample(r[n >> 3].lane[n & 7]);
  }
};

struct Sse2Ops {
  using V = __m128i;

  static V adds(V a, V b) { return _mm_adds_epi16(a, b); }
  static V subs(V a, V b) { return _mm_subs_epi16(a, b); }
  static V halve(V a) {
    const V k = _mm_srai_epi16(a, 1);
    return _mm_add_epi16(k, _mm_and_si128(_mm_and_si128(a, k), _mm_set1_epi16(1)));
  }
  static V mulhi(V a, int16_t k) {
    const V kv = _mm_set1_epi16(k);
    const V carry = _mm_srli_epi16(_mm_mullo_epi16(a, kv), 15);  // bit 15 of the low half
    return _mm_add_epi16(_mm_mulhi_epi16(a, kv), carry);
  }
  static bool only_dc(const V (&r)[8]) {
    V any = _mm_srli_si128(r[0], 2);  // row 0 without its DC
    for (int i = 1; i < 8; ++i) any = _mm_or_si128(any, r[i]);
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
  }
  static V broadcast_dc(V a) { return _mm_set1_epi16(static_cast<int16_t>(_mm_cvtsi128_si32(a))); }
  static void transpose(V (&r)[8]) {
    const V a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const V a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const V a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const V a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const V b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const V b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const V b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const V b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
  }
  static void dequantise(V (&r)[8], const int16_t* c, const uint16_t* w, int shift) {
    const V round = _mm_set1_epi32(1 << (shift - 1));
    const V count = _mm_cvtsi32_si128(shift);
    for (int i = 0; i < 8; ++i) {
      const V cv = _mm_loadu_si128(reinterpret_cast<const V*>(c + 8 * i));
      const V wv = _mm_loadu_si128(reinterpret_cast<const V*>(w + 8 * i));
      const V lo = _mm_mullo_epi16(cv, wv), hi = _mm_mulhi_epi16(cv, wv);
      const V p0 = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), count);
      const V p1 = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), count);
      r[i] = _mm_packs_epi32(p0, p1);
    }
    r[0] = _mm_insert_epi16(r[0], dc_input(c[0], w[0]), 0);
  }
  static void store(uint8_t* out, const V (&r)[8]) {
    const V shift = _mm_set1_epi16(kLevelShift);
    for (int i = 0; i < 4; ++i) {
      const V a = _mm_srai_epi16(_mm_adds_epi16(r[2 * i], shift), kFractionBits);
      const V b = _mm_srai_epi16(_mm_adds_epi16(r[2 * i + 1], shift), kFractionBits);
      const V packed = _mm_packus_epi16(a, b);
      _mm_storeu_si128(reinterpret_cast<V*>(out + 16 * i), packed);
    }
  }
};

// Factorised (Arai-Agui-Nakajima) inverse transform over lanes. Inputs carry
// the factors aan(k) of their frequencies; products keep the high half of a
// 16 x 16 product, so each factor f is applied as whole multiples of x plus
// x times the fraction (f - n) x 65536.
template <class O>
struct Transform {
  using V = typename O::V;

  static V times_sqrt2(V x) { return O::adds(x, O::mulhi(x, 27146)); }               // 1.414214
  static V times_2cos1(V x) { return O::adds(x, O::adds(x, O::mulhi(x, -9977))); }   // 1.847759
  static V times_2sin1(V x) { return O::adds(x, O::mulhi(x, -15377)); }              // 0.765367

  // 4-point inverse (the even half of the 8-point one): frequencies 0-3 in,
  // points 0-3 out.
  static void inverse4(V& x0, V& x1, V& x2, V& x3) {
    const V t10 = O::adds(x0, x2), t11 = O::subs(x0, x2), t13 = O::adds(x1, x3);
    const V t12 = O::subs(times_sqrt2(O::subs(x1, x3)), t13);
    x0 = O::adds(t10, t13);
    x3 = O::subs(t10, t13);
    x1 = O::adds(t11, t12);
    x2 = O::subs(t11, t12);
  }

  // 8-point inverse across the eight vectors (each lane one column).
  static void inverse8(V (&v)[8]) {
    V e0 = v[0], e1 = v[2], e2 = v[4], e3 = v[6];
    inverse4(e0, e1, e2, e3);
    const V z13 = O::adds(v[5], v[3]), z10 = O::subs(v[5], v[3]);
    const V z11 = O::adds(v[1], v[7]), z12 = O::subs(v[1], v[7]);
    const V t7 = O::adds(z11, z13);
    const V t11 = times_sqrt2(O::subs(z11, z13));
    const V t12 = O::subs(times_2cos1(z12), times_2sin1(z10));
    const V t6 = O::subs(t12, t7);
    const V t5 = O::subs(t11, t6);
    const V t4 = O::subs(t5, O::adds(times_2sin1(z12), times_2cos1(z10)));
    v[0] = O::adds(e0, t7);
    v[7] = O::subs(e0, t7);
    v[1] = O::adds(e1, t6);
    v[6] = O::subs(e1, t6);
    v[2] = O::adds(e2, t5);
    v[5] = O::subs(e2, t5);
    v[4] = O::adds(e3, t4);
    v[3] = O::subs(e3, t4);
  }

  // 2-4-8: rows 2k and 2k + 1 hold the sum and difference fields' frequency k.
  static void inverse248_vertical(V (&v)[8]) {
    V e[4], o[4];
    for (int k = 0; k < 4; ++k) {
      e[k] = O::adds(v[2 * k], v[2 * k + 1]);
      o[k] = O::subs(v[2 * k], v[2 * k + 1]);
    }
    inverse4(e[0], e[1], e[2], e[3]);
    inverse4(o[0], o[1], o[2], o[3]);
    for (int z = 0; z < 4; ++z) {
      v[2 * z] = e[z];
      v[2 * z + 1] = o[z];
    }
  }

  static void run(uint8_t* out, const int16_t* c, const uint16_t* w, int shift, int mode) {
    V r[8];
    O::dequantise(r, c, w, shift);
    if (O::only_dc(r)) {
      // What both passes make of a lone DC, without running them.
      const V dc = O::halve(O::broadcast_dc(r[0]));
      for (V& v : r) v = dc;
      O::store(out, r);
      return;
    }
    if (mode == kDVMode248) {
      inverse248_vertical(r);
    } else {
      inverse8(r);
    }
    O::transpose(r);
    for (V& v : r) v = O::halve(v);
    inverse8(r);
    O::transpose(r);
    O::store(out, r);
  }
};

template <class O>
void sd_full(uint8_t* out, const int16_t* c, const uint16_t* w, int selector, int mode) {
  Transform<O>::run(out, c, w, kDVSDDequantShift - selector, mode);
}
template <class O>
void hd_full(uint8_t* out, const int16_t* c, const uint16_t* w, int selector) {
  Transform<O>::run(out, c, w, kDVHDDequantShift - selector, kDVMode88);
}

// Half size: the 4 x 4 inverse of the low frequencies halved gives the 2 x 2
// averages. With inputs F a_v a_u kDVIdctInputScale and outputs at
// kFractionBits, basis[mode][k][y] = g b4_k(y) / a_k in units of 2^-14, where
// g^2 = 2^kFractionBits / (2 kDVIdctInputScale), b4 is the orthonormal
// 4-point basis and a_k the input's factor for frequency k (vertical: aan(k)
// in 8-8 mode, aan(2k) in 2-4-8 mode).
constexpr int kHalfBits = 14;

struct HalfBasis {
  int32_t basis[2][4][4];
  HalfBasis() {
    const double pi = 3.14159265358979323846;
    for (int mode = 0; mode < 2; ++mode)
      for (int k = 0; k < 4; ++k)
        for (int y = 0; y < 4; ++y) {
          const double b4 = (k == 0 ? 0.5 : std::sqrt(0.5)) * std::cos((2 * y + 1) * k * pi / 8);
          const double a = dv_aan_factor(mode == 0 ? k : 2 * k);
          const double g = std::sqrt((1 << kFractionBits) / (2.0 * kDVIdctInputScale));
          basis[mode][k][y] = static_cast<int32_t>(std::lround(g * b4 / a * (1 << kHalfBits)));
        }
  }
};

const HalfBasis& half_basis() {
  static const HalfBasis basis;
  return basis;
}

void half(uint8_t* out, const int16_t* c, const uint16_t* w, int shift, int mode) {
  const HalfBasis& hb = half_basis();
  int64_t rows[4][4];  // [k][point x] for the k-th frequency with inputs
  int frequency[4];    // vertical frequency of rows[k]
  int used = 0;
  for (int v = 0; v < 4; ++v) {
    int32_t in[4];
    bool any = false;
    for (int h = 0; h < 4; ++h) {
      const int n = (mode == kDVMode248 ? 2 * v : v) * 8 + h;
      in[h] = n == 0 ? dc_input(c[0], w[0]) : ac_input(c[n], w[n], shift);
      any = any || in[h] != 0;
    }
    if (!any) continue;  // contributes nothing
    for (int x = 0; x < 4; ++x) {
      int64_t sum = 0;
      for (int h = 0; h < 4; ++h) sum += int64_t{in[h]} * hb.basis[0][h][x];
      rows[used][x] = (sum + (1 << (kHalfBits - 1))) >> kHalfBits;
    }
    frequency[used++] = v;
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      int64_t sum = 0;
      for (int k = 0; k < used; ++k) sum += rows[k][x] * hb.basis[mode][frequency[k]][y];
      const int64_t value = (sum + (1 << (kHalfBits - 1))) >> kHalfBits;
      const auto sample = static_cast<uint8_t>(std::clamp<int64_t>((value + kLevelShift) >> kFractionBits, 0, 255));
      out[8 * y + x] = sample;
      out[8 * y + 4 + x] = sample;
    }
  }
}

constexpr DVIdctKernels kSse2Kernels{sd_full<Sse2Ops>, hd_full<Sse2Ops>};
constexpr DVIdctKernels kReferenceKernels{sd_full<ScalarOps>, hd_full<ScalarOps>};

}  // namespace

const DVIdctKernels& dv_idct_kernels() { return kSse2Kernels; }
const DVIdctKernels& dv_idct_kernels_reference() { return kReferenceKernels; }

void dv_idct_sd_full(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int mode) {
  sd_full<Sse2Ops>(out, coefficients, weights, selector, mode);
}
void dv_idct_hd_full(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector) {
  hd_full<Sse2Ops>(out, coefficients, weights, selector);
}
void dv_idct_sd_half(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int mode) {
  half(out, coefficients, weights, kDVSDDequantShift - selector, mode);
}
void dv_idct_hd_half(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector) {
  half(out, coefficients, weights, kDVHDDequantShift - selector, kDVMode88);
}
