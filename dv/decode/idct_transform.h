// The inverse transform's arithmetic as a template over lane operations, for
// the kernels of idct.cpp and idct_avx2.cpp. Everything here has internal
// linkage, so that each file's copy is compiled for its own instruction set
// and the linker never trades one for the other.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dv/decode/idct.h"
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

inline int16_t saturate16(int32_t x) { return static_cast<int16_t>(std::clamp(x, -32768, 32767)); }

// (c x w) >> shift, rounded; the half-size path reaches shift 0 with the
// largest DVCPRO HD steps.
inline int32_t scaled(int16_t c, uint16_t weight, int shift) {
  return (int32_t{c} * weight + ((1 << shift) >> 1)) >> shift;
}

// An AC input of the transform: the coefficient scaled by its weight.
inline int16_t ac_input(int16_t c, uint16_t weight, int shift) { return saturate16(scaled(c, weight, shift)); }

// DC input of the transform.
inline int16_t dc_input(int16_t dc8, uint16_t weight) { return ac_input(dc8, weight, kDVDCDequantShift); }
inline int16_t dc_input(const DVIdctBlock& block) {
  return dc_input(static_cast<int16_t>(block.coefficients[0] >> block.dc_shift), block.weights[0]);
}

// The sample of a block whose only input is the DC (16 F, F = 8 x the mean):
// exactly the mean, rounded half up.
inline uint8_t dc_only_sample(int16_t dc) {
  return static_cast<uint8_t>(std::clamp(saturate16(dc + (128 << 7) + (1 << 6)) >> 7, 0, 255));
}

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

  // Transform inputs (rows of frequencies) to samples (rows of points).
  static void inverse(V (&r)[8], int mode) {
    if (mode == kDVMode248) {
      inverse248_vertical(r, kPass1Bias, kPass1Shift);
    } else {
      inverse8(r, kPass1Bias, kPass1Shift);
    }
    O::transpose(r);
    inverse8(r, kPass2Bias, kPass2Shift);
    O::transpose(r);
  }

  static void run(const DVIdctBlock& block, int shift, int mode) {
    V r[8];
    O::dequantise(r, block.coefficients, block.weights, shift, dc_input(block));
    if (O::only_dc(r)) {
      std::memset(block.out, dc_only_sample(O::first(r[0])), 64);
      return;
    }
    inverse(r, mode);
    O::store(block.out, r);
  }
};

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

inline int32_t half_input(int16_t c, uint16_t weight, int shift) {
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

inline const HalfBasis& half_basis() {
  static const HalfBasis basis;
  return basis;
}

}  // namespace
