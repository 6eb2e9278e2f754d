/*
 * Holds the scalar and SSE2 inverse transform kernels and picks the kernel set that the processor
 * can run. Full-size kernels hand a block and its AC shift to Transform, which is written against
 * a small set of row operations supplied by ScalarOps or Sse2Ops; pair and quad kernels repeat
 * these or call the AVX2 and AVX-512 functions. Half size has its own integer routine, which uses
 * only 16 of the 64 coefficients. The set is chosen once, on first use, and the dv_idct functions
 * at the end forward to it or straight to the SSE2 kernels.
 */
#include "dv/decode/idct.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dv/decode/idct_transform.h"
#include "dv/core/tables.h"

namespace {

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
    // Adjacent lanes are multiplied by k.a and k.b and summed, so after interleave(a, b) each
    // 32-bit lane holds a x k.a + b x k.b for one column.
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
    // The result is built in a copy because writing in place would overwrite lanes that are still
    // to be read.
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) t[i].lane[j] = r[j].lane[i];
    std::copy(t, t + 8, r);
  }
  static void dequantise(V (&r)[8], const int16_t* c, const uint16_t* w, int shift, int16_t dc) {
    // Starts at 1 because the DC arrives already weighted, with its own shift.
    for (int n = 1; n < 64; ++n) r[n >> 3].lane[n & 7] = ac_input(c[n], w[n], shift);
    r[0].lane[0] = dc;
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
    // Both factors go through uint16_t so that a negative k.a does not spread its sign bits over
    // k.b: -1 and 2 pack to 0x0002FFFF.
    return _mm_madd_epi16(a, _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(k.a) |
                                                                 (uint32_t{static_cast<uint16_t>(k.b)} << 16))));
  }
  static W add(W a, W b) { return _mm_add_epi32(a, b); }
  static W sub(W a, W b) { return _mm_sub_epi32(a, b); }
  static W splat(int32_t x) { return _mm_set1_epi32(x); }
  static V narrow(W lo, W hi, int shift) {
    // The pack saturates to signed 16 bits, as saturate16 does in the scalar version.
    return _mm_packs_epi32(_mm_srai_epi32(lo, shift), _mm_srai_epi32(hi, shift));
  }
  static bool only_dc(const V (&r)[8]) {
    V any = _mm_srli_si128(r[0], 2);  // row 0 without its DC
    for (int i = 1; i < 8; ++i) any = _mm_or_si128(any, r[i]);
    // The mask has one bit per byte, so 0xFFFF means that all eight 16-bit lanes of the combined
    // rows are zero.
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
  }
  static int16_t first(V a) { return static_cast<int16_t>(_mm_cvtsi128_si32(a)); }
  static void transpose(V (&r)[8]) {
    // Three rounds of unpacking, on 16, 32 and 64 bits. a0 starts with column 0 of rows 0 and 1,
    // b0 holds columns 0 and 1 of rows 0 to 3, and joining the low halves of b0 and b4 gives
    // column 0 of all eight rows.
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
  static void dequantise(V (&r)[8], const int16_t* c, const uint16_t* w, int shift, int16_t dc) {
    // Adding half the divisor before the arithmetic shift rounds to nearest, halves upwards: with
    // shift 4, a product of 24 gives 2 and -24 gives -1. The shift must be at least 1.
    const V round = _mm_set1_epi32(1 << (shift - 1));
    const V count = _mm_cvtsi32_si128(shift);
    for (int i = 0; i < 8; ++i) {
      const V cv = _mm_loadu_si128(reinterpret_cast<const V*>(c + 8 * i));
      const V wv = _mm_loadu_si128(reinterpret_cast<const V*>(w + 8 * i));
      // The low and high 16 bits of each product are interleaved below into full 32-bit products.
      // The high multiply reads both operands as signed, so weights must stay below 32768.
      const V lo = _mm_mullo_epi16(cv, wv), hi = _mm_mulhi_epi16(cv, wv);
      const V p0 = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), count);
      const V p1 = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), count);
      r[i] = _mm_packs_epi32(p0, p1);
    }
    // The loop has also weighted coefficient 0 with the AC shift; that value is replaced here and
    // has to be, since the DC does not depend on the selector.
    r[0] = _mm_insert_epi16(r[0], dc, 0);
  }
  static void store(uint8_t* out, const V (&r)[8]) {
    for (int i = 0; i < 4; ++i)
      _mm_storeu_si128(reinterpret_cast<V*>(out + 16 * i), _mm_packus_epi16(r[2 * i], r[2 * i + 1]));
  }
};

template <class O>
void sd_full(const DVIdctBlock& block, int mode) {
  // Each step of the selector takes one bit off the shift and so doubles the AC scale.
  Transform<O>::run(block, kDVSDDequantShift - block.selector, mode);
}
template <class O>
void hd_full(const DVIdctBlock& block) {
  Transform<O>::run(block, kDVHDDequantShift - block.selector, kDVMode88);
}

void half(uint8_t* out, const int16_t* c, const uint16_t* w, int shift, int dc_shift, int mode) {
  // Separable 4 x 4 transform of the lowest frequencies: the first loop turns each row of four
  // coefficients into four horizontal points, the second combines those rows vertically into
  // samples.
  const HalfBasis& hb = half_basis();
  int64_t rows[4][4];  // [k][point x] for the k-th frequency with inputs
  int frequency[4];    // vertical frequency of rows[k]
  int used = 0;
  for (int v = 0; v < 4; ++v) {
    int32_t in[4];
    bool any = false;
    for (int h = 0; h < 4; ++h) {
      // In 2-4-8 mode the four rows are taken from coefficient rows 0, 2, 4 and 6, otherwise from
      // rows 0 to 3. For v = 1 and h = 2 that is coefficient 18 or 10.
      const int n = (mode == kDVMode248 ? 2 * v : v) * 8 + h;
      // The DC keeps its fixed shift whatever the selector, and only it is lowered by dc_shift.
      in[h] = n == 0 ? half_input(static_cast<int16_t>(c[0] >> dc_shift), w[0], kDVDCDequantShift)
                     : half_input(c[n], w[n], shift);
      any = any || in[h] != 0;
    }
    // Skipped rows take no slot in rows, so frequency must record which v each slot belongs to. If
    // only v = 0 and v = 2 have inputs, slots 0 and 1 hold frequencies 0 and 2.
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
      // With no inputs at all the sum stays at the bias, and the block comes out flat.
      int64_t sum = kOutputBias;
      for (int k = 0; k < used; ++k) sum += rows[k][x] * hb.basis[frequency[k]][y];
      const auto sample = static_cast<uint8_t>(std::clamp<int64_t>(sum >> kOutputShift, 0, 255));
      // The row stride is 8 bytes although only four samples are distinct: y = 1, x = 2 goes to
      // bytes 10 and 14. 32 bytes are written in all.
      out[8 * y + x] = sample;
      out[8 * y + 4 + x] = sample;
    }
  }
}

void sd_half(const DVIdctBlock& b, int mode) {
  // Passes a DC shift of 0; the block's own dc_shift is not read on this path.
  half(b.out, b.coefficients, b.weights, kDVSDDequantShift - b.selector, 0, mode);
}
void hd_half(const DVIdctBlock& b) {
  half(b.out, b.coefficients, b.weights, kDVHDDequantShift - b.selector, b.dc_shift, kDVMode88);
}

template <class O>
void sd_full_pair(const DVIdctBlock& a, const DVIdctBlock& b, int mode) {
  sd_full<O>(a, mode);
  sd_full<O>(b, mode);
}
template <class O>
void hd_full_pair(const DVIdctBlock& a, const DVIdctBlock& b) {
  hd_full<O>(a);
  hd_full<O>(b);
}

// Four blocks as two pairs of the given kernels.
template <auto Pair>
void sd_full_quad(const DVIdctBlock (&blocks)[4], int mode) {
  // Pair is the kernel given as template argument here, hiding the factor type of the same name
  // used by madd.
  Pair(blocks[0], blocks[1], mode);
  Pair(blocks[2], blocks[3], mode);
}
template <auto Pair>
void hd_full_quad(const DVIdctBlock (&blocks)[4]) {
  Pair(blocks[0], blocks[1]);
  Pair(blocks[2], blocks[3]);
}

// Every kernel of a set over one row-operation type.
template <class Ops>
constexpr DVIdctKernels kKernelsOver{
    // The order must follow the fields of DVIdctKernels. The full and half kernels of a kind share
    // one signature, so swapping them would still compile.
    sd_full<Ops>,
    hd_full<Ops>,
    sd_full_pair<Ops>,
    hd_full_pair<Ops>,
    sd_full_quad<sd_full_pair<Ops>>,
    hd_full_quad<hd_full_pair<Ops>>,
    sd_half,
    hd_half,
};
constexpr const DVIdctKernels& kReferenceKernels = kKernelsOver<ScalarOps>;
constexpr const DVIdctKernels& kSse2Kernels = kKernelsOver<Sse2Ops>;
// Single blocks stay on SSE2, since the AVX2 kernels need two blocks to fill a register; a quad
// becomes two AVX2 pairs.
constexpr DVIdctKernels kAvx2Kernels{
    sd_full<Sse2Ops>,
    hd_full<Sse2Ops>,
    dv_idct_sd_full_pair_avx2,
    dv_idct_hd_full_pair_avx2,
    sd_full_quad<dv_idct_sd_full_pair_avx2>,
    hd_full_quad<dv_idct_hd_full_pair_avx2>,
    sd_half,
    hd_half,
};
// Only quads and half-size blocks have AVX-512 kernels; pairs use the AVX2 ones and single blocks
// SSE2.
constexpr DVIdctKernels kAvx512Kernels{
    sd_full<Sse2Ops>,           hd_full<Sse2Ops>,           dv_idct_sd_full_pair_avx2,
    dv_idct_hd_full_pair_avx2,  dv_idct_sd_full_quad_avx512, dv_idct_hd_full_quad_avx512,
    dv_idct_sd_half_avx512,     dv_idct_hd_half_avx512,
};

bool has_avx2() { return __builtin_cpu_supports("avx2"); }
bool has_avx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }

const DVIdctKernels& fastest_kernels() {
  // A local static is initialised once even when several threads arrive together, so workers can
  // call this without a lock. The widest set is tested first.
  static const DVIdctKernels& chosen = has_avx512() ? kAvx512Kernels : has_avx2() ? kAvx2Kernels : kSse2Kernels;
  return chosen;
}

}  // namespace

const DVIdctKernels& dv_idct_kernels() { return fastest_kernels(); }
const DVIdctKernels& dv_idct_kernels_reference() { return kReferenceKernels; }

int dv_idct_kernel_sets(DVIdctKernelSet (&sets)[4]) {
  int n = 0;
  sets[n++] = {"reference", &kReferenceKernels};
  sets[n++] = {"SSE2", &kSse2Kernels};
  // Sets are added only where the processor runs them, so entries from the returned count onwards
  // are left as the caller had them.
  if (has_avx2()) sets[n++] = {"AVX2", &kAvx2Kernels};
  if (has_avx512()) sets[n++] = {"AVX-512", &kAvx512Kernels};
  return n;
}

void dv_idct_sd_full(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int mode) {
  // Calls SSE2 directly because each set that fastest_kernels can return has this same kernel for
  // single full-size blocks.
  sd_full<Sse2Ops>({out, coefficients, weights, selector}, mode);
}
void dv_idct_hd_full(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int dc_shift) {
  hd_full<Sse2Ops>({out, coefficients, weights, selector, dc_shift});
}
void dv_idct_sd_half(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int mode) {
  // Goes through the chosen set, as the AVX-512 set has its own half-size kernel.
  fastest_kernels().sd_half({out, coefficients, weights, selector}, mode);
}
void dv_idct_hd_half(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int dc_shift) {
  fastest_kernels().hd_half({out, coefficients, weights, selector, dc_shift});
}
void dv_idct_sd_full_pair(const DVIdctBlock& a, const DVIdctBlock& b, int mode) {
  fastest_kernels().sd_full_pair(a, b, mode);
}
void dv_idct_hd_full_pair(const DVIdctBlock& a, const DVIdctBlock& b) { fastest_kernels().hd_full_pair(a, b); }
void dv_idct_sd_full_quad(const DVIdctBlock (&blocks)[4], int mode) { fastest_kernels().sd_full_quad(blocks, mode); }
void dv_idct_hd_full_quad(const DVIdctBlock (&blocks)[4]) { fastest_kernels().hd_full_quad(blocks); }
