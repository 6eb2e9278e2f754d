#include "dv/core/idct.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dv/core/tables.h"

namespace {

// Transform constants: the orthonormal 8-point basis in units of 2^-14, the
// most that keeps every sum of eight products of 16-bit inputs inside 32 bits
// (the basis rows' absolute sums are 2.64).
constexpr int kBasisBits = 14;
// Pass 1 turns 16 F into the intermediate with kIntermediateBits fractional
// bits: at most 362 for samples in range, so 16 bits hold nearly three times
// that before saturating. Pass 2 gives whole samples.
constexpr int kIntermediateBits = 5;
constexpr int kPass1Shift = 4 + kBasisBits - kIntermediateBits;
constexpr int kPass2Shift = kIntermediateBits + kBasisBits;
constexpr int32_t kPass1Bias = 1 << (kPass1Shift - 1);
constexpr int32_t kPass2Bias = (128 << kPass2Shift) + (1 << (kPass2Shift - 1));
static_assert(kDVIdctInputScale == 16, "pass 1 expects four fractional bits");

// b_k(y) = c_k cos((2y + 1) k pi / 16) x 2^14: Bk = 2^14 cos(k pi / 16) / 2,
// B0 = 2^14 / sqrt(8) (= B4 at every point).
constexpr int16_t kB1 = 8035, kB2 = 7568, kB3 = 6811, kB0 = 5793, kB5 = 4551, kB6 = 3135,
                  kB7 = 1598;

// Coefficient pair (a, b) applied to interleaved lanes (x, y): a x + b y.
struct Pair {
  int16_t a, b;
};
// Even half, inputs (F0, F4) and (F2, F6).
constexpr Pair kEven04Sum{kB0, kB0}, kEven04Diff{kB0, static_cast<int16_t>(-kB0)};
constexpr Pair kEven26Outer{kB2, kB6}, kEven26Inner{kB6, static_cast<int16_t>(-kB2)};
// Odd half, point y: inputs (F1, F3) and (F5, F7).
constexpr Pair kOdd13[4] = {{kB1, kB3}, {kB3, -kB7}, {kB5, -kB1}, {kB7, -kB5}};
constexpr Pair kOdd57[4] = {{kB5, kB7}, {-kB1, -kB5}, {kB7, kB3}, {kB3, -kB1}};

int16_t saturate16(int32_t x) { return static_cast<int16_t>(std::clamp(x, -32768, 32767)); }

// (c x w) >> shift, rounded; the half-size path reaches shift 0 with the
// largest DVCPRO HD steps.
int32_t scaled(int16_t c, uint16_t weight, int shift) {
  return (int32_t{c} * weight + ((1 << shift) >> 1)) >> shift;
}

// An AC input of the transform: the coefficient scaled by its weight.
int16_t ac_input(int16_t c, uint16_t weight, int shift) { return saturate16(scaled(c, weight, shift)); }

// DC input of the transform.
int16_t dc_input(int16_t dc8, uint16_t weight) { return ac_input(dc8, weight, kDVDCDequantShift); }

// The sample of a block whose only input is the DC (16 F, F = 8 x the mean):
// exactly the mean, rounded half up.
uint8_t dc_only_sample(int16_t dc) {
  return static_cast<uint8_t>(std::clamp(saturate16(dc + (128 << 7) + (1 << 6)) >> 7, 0, 255));
}

// Lanes of 8 signed 16-bit values (V) and of 4 signed 32-bit values (W),
// portable reference.
struct ScalarOps {
  struct V {
    int16_t lane[8];
  };
  struct W {
    int32_t lane[4];
  };

  // Lanes 4 half .. 4 half + 3 of a and b, interleaved.
  static V interleave(V a, V b, int half) {
    V r;
    for (int i = 0; i < 4; ++i) {
      r.lane[2 * i] = a.lane[4 * half + i];
      r.lane[2 * i + 1] = b.lane[4 * half + i];
    }
    return r;
  }
  static W madd(V a, Pair k) {
    W r;
    for (int i = 0; i < 4; ++i) r.lane[i] = a.lane[2 * i] * k.a + a.lane[2 * i + 1] * k.b;
    return r;
  }
  static W add(W a, W b) {
    W r;
    for (int i = 0; i < 4; ++i) r.lane[i] = a.lane[i] + b.lane[i];
    return r;
  }
  static W sub(W a, W b) {
    W r;
    for (int i = 0; i < 4; ++i) r.lane[i] = a.lane[i] - b.lane[i];
    return r;
  }
  static W splat(int32_t x) { return W{{x, x, x, x}}; }
  // lo and hi shifted right arithmetically, saturated to 16 bits.
  static V narrow(W lo, W hi, int shift) {
    V r;
    for (int i = 0; i < 4; ++i) {
      r.lane[i] = saturate16(lo.lane[i] >> shift);
      r.lane[4 + i] = saturate16(hi.lane[i] >> shift);
    }
    return r;
  }
  static bool only_dc(const V (&r)[8]) {
    for (int n = 1; n < 64; ++n)
      if (r[n >> 3].lane[n & 7] != 0) return false;
    return true;
  }
  static int16_t first(V a) { return a.lane[0]; }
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
    for (int n = 0; n < 64; ++n)
      out[n] = static_cast<uint8_t>(std::clamp<int>(r[n >> 3].lane[n & 7], 0, 255));
  }
};

struct Sse2Ops {
  using V = __m128i;
  using W = __m128i;

  static V interleave(V a, V b, int half) {
    return half == 0 ? _mm_unpacklo_epi16(a, b) : _mm_unpackhi_epi16(a, b);
  }
  static W madd(V a, Pair k) {
    return _mm_madd_epi16(a, _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(k.a) |
                                                                 (uint32_t{static_cast<uint16_t>(k.b)} << 16))));
  }
  static W add(W a, W b) { return _mm_add_epi32(a, b); }
  static W sub(W a, W b) { return _mm_sub_epi32(a, b); }
  static W splat(int32_t x) { return _mm_set1_epi32(x); }
  static V narrow(W lo, W hi, int shift) {
    return _mm_packs_epi32(_mm_srai_epi32(lo, shift), _mm_srai_epi32(hi, shift));
  }
  static bool only_dc(const V (&r)[8]) {
    V any = _mm_srli_si128(r[0], 2);  // row 0 without its DC
    for (int i = 1; i < 8; ++i) any = _mm_or_si128(any, r[i]);
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
  }
  static int16_t first(V a) { return static_cast<int16_t>(_mm_cvtsi128_si32(a)); }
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
    for (int i = 0; i < 4; ++i)
      _mm_storeu_si128(reinterpret_cast<V*>(out + 16 * i), _mm_packus_epi16(r[2 * i], r[2 * i + 1]));
  }
};

// Separable inverse transform over lanes: each pass takes eight vectors of
// frequencies (one lane per line across) to eight vectors of points, with
// 32-bit products and sums and one rounding per pass.
template <class O>
struct Transform {
  using V = typename O::V;
  using W = typename O::W;

  // The even half of the 8-point inverse on half the lanes: frequencies
  // 0, 2, 4, 6 in, the points' even parts (y and 7 - y share one) out, with
  // `bias` added.
  static void even(W (&e)[4], V f0, V f2, V f4, V f6, int half, W bias) {
    const V p04 = O::interleave(f0, f4, half), p26 = O::interleave(f2, f6, half);
    const W a = O::add(O::madd(p04, kEven04Sum), bias), c = O::add(O::madd(p04, kEven04Diff), bias);
    const W b = O::madd(p26, kEven26Outer), d = O::madd(p26, kEven26Inner);
    e[0] = O::add(a, b);
    e[3] = O::sub(a, b);
    e[1] = O::add(c, d);
    e[2] = O::sub(c, d);
  }

  // Even parts of both halves first, so that the odd part of each point
  // pair goes straight to its two outputs.
  static void inverse8(V (&v)[8], int32_t bias, int shift) {
    W e[2][4];
    for (int half = 0; half < 2; ++half) even(e[half], v[0], v[2], v[4], v[6], half, O::splat(bias));
    const V p13[2] = {O::interleave(v[1], v[3], 0), O::interleave(v[1], v[3], 1)};
    const V p57[2] = {O::interleave(v[5], v[7], 0), O::interleave(v[5], v[7], 1)};
    for (int y = 0; y < 4; ++y) {
      W o[2];
      for (int half = 0; half < 2; ++half)
        o[half] = O::add(O::madd(p13[half], kOdd13[y]), O::madd(p57[half], kOdd57[y]));
      v[y] = O::narrow(O::add(e[0][y], o[0]), O::add(e[1][y], o[1]), shift);
      v[7 - y] = O::narrow(O::sub(e[0][y], o[0]), O::sub(e[1][y], o[1]), shift);
    }
  }

  // 2-4-8 vertical: rows 2k and 2k + 1 hold the sum and difference fields'
  // frequency k; line 2z is (sum + difference) / sqrt 2 at field point z and
  // line 2z + 1 their difference. The 1 / sqrt 2 makes each field's 4-point
  // inverse the even half of the 8-point one.
  static void inverse248_vertical(V (&v)[8], int32_t bias, int shift) {
    W lo[8], hi[8];
    for (int half = 0; half < 2; ++half) {
      W (&out)[8] = half == 0 ? lo : hi;
      W s[4], d[4];
      even(s, v[0], v[2], v[4], v[6], half, O::splat(bias));
      even(d, v[1], v[3], v[5], v[7], half, O::splat(0));
      for (int z = 0; z < 4; ++z) {
        out[2 * z] = O::add(s[z], d[z]);
        out[2 * z + 1] = O::sub(s[z], d[z]);
      }
    }
    for (int i = 0; i < 8; ++i) v[i] = O::narrow(lo[i], hi[i], shift);
  }

  static void run(uint8_t* out, const int16_t* c, const uint16_t* w, int shift, int mode) {
    V r[8];
    O::dequantise(r, c, w, shift);
    if (O::only_dc(r)) {
      std::memset(out, dc_only_sample(O::first(r[0])), 64);
      return;
    }
    if (mode == kDVMode248) {
      inverse248_vertical(r, kPass1Bias, kPass1Shift);
    } else {
      inverse8(r, kPass1Bias, kPass1Shift);
    }
    O::transpose(r);
    inverse8(r, kPass2Bias, kPass2Shift);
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
// averages. basis[k][y] = b4_k(y) in units of 2^-14, b4 the orthonormal
// 4-point basis (b4_0 = 1/2 exactly, so a lone DC comes out exact); inputs
// 16 F x 2^kHalfExtraBits = 64 F, so samples carry kFractionBits after the
// final halving.
// In 2-4-8 mode the vertical frequencies are the sum field's.
constexpr int kHalfBits = 14;
constexpr int kFractionBits = 6;
// The second pass rounds once, straight to whole samples: rounding to
// kFractionBits first and then again would lift about one sample in 128.
constexpr int kOutputShift = kHalfBits + 1 + kFractionBits;
constexpr int64_t kOutputBias = (int64_t{128} << kOutputShift) + (int64_t{1} << (kOutputShift - 1));
// Sums are 64-bit here, so the inputs keep two more bits than the full-size
// kernels' (and saturate at the same F).
constexpr int kHalfExtraBits = 2;
static_assert((kDVIdctInputScale << kHalfExtraBits) == 1 << kFractionBits, "inputs at the output scale");

int32_t half_input(int16_t c, uint16_t weight, int shift) {
  return std::clamp(scaled(c, weight, shift - kHalfExtraBits), -32768 << kHalfExtraBits,
                    32767 << kHalfExtraBits);
}

struct HalfBasis {
  int32_t basis[4][4];
  HalfBasis() {
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < 4; ++k)
      for (int y = 0; y < 4; ++y) {
        const double b4 = (k == 0 ? 0.5 : std::sqrt(0.5)) * std::cos((2 * y + 1) * k * pi / 8);
        basis[k][y] = static_cast<int32_t>(std::lround(b4 * (1 << kHalfBits)));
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
      in[h] = half_input(c[n], w[n], n == 0 ? kDVDCDequantShift : shift);
      any = any || in[h] != 0;
    }
    if (!any) continue;  // contributes nothing
    for (int x = 0; x < 4; ++x) {
      int64_t sum = 0;
      for (int h = 0; h < 4; ++h) sum += int64_t{in[h]} * hb.basis[h][x];
      rows[used][x] = (sum + (1 << (kHalfBits - 1))) >> kHalfBits;
    }
    frequency[used++] = v;
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      int64_t sum = kOutputBias;
      for (int k = 0; k < used; ++k) sum += rows[k][x] * hb.basis[frequency[k]][y];
      const auto sample = static_cast<uint8_t>(std::clamp<int64_t>(sum >> kOutputShift, 0, 255));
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
