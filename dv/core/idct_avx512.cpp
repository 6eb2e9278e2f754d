// AVX-512 kernels: four blocks at once, one in each 128-bit quarter, through
// the same transform as the SSE2 kernels (every AVX-512 operation used here
// works within quarters, so each quarter does exactly what an SSE2 register
// does). Compiled for AVX-512 from the transform's header on; called only
// where the processor has it.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 shifts pass an undefined vector through as their masked
// form's source, which it then reports as (maybe) uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "dv/core/idct.h"
#include "dv/core/tables.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif

#include "dv/core/idct_transform.h"

namespace {

// Vector operations that Transform is instantiated with: V holds 16-bit values, W 32-bit sums.
// Interleaving takes elements 0-3 of each quarter for half 0 and 4-7 otherwise, and narrow packs
// them back in that same order, so no permutation across quarters is needed.
struct Avx512Ops {
  using V = __m512i;
  using W = __m512i;

  static V interleave(V a, V b, int half) {
    return half == 0 ? _mm512_unpacklo_epi16(a, b) : _mm512_unpackhi_epi16(a, b);
  }
  // On an interleaved (a, b) each 32-bit lane becomes a x k.a + b x k.b. The cast to uint16_t
  // keeps the sign bits of a negative k.a from overwriting k.b in the upper half.
  static W madd(V a, Pair k) {
    return _mm512_madd_epi16(a, _mm512_set1_epi32(static_cast<int32_t>(
                                    static_cast<uint16_t>(k.a) | (uint32_t{static_cast<uint16_t>(k.b)} << 16))));
  }
  static W add(W a, W b) { return _mm512_add_epi32(a, b); }
  static W sub(W a, W b) { return _mm512_sub_epi32(a, b); }
  static W splat(int32_t x) { return _mm512_set1_epi32(x); }
  // The arithmetic shift rounds down, so a rounding term has to be in the sums already; the pack
  // then saturates to 16 bits.
  static V narrow(W lo, W hi, int shift) {
    return _mm512_packs_epi32(_mm512_srai_epi32(lo, shift), _mm512_srai_epi32(hi, shift));
  }
  // Transposes the 8 x 8 matrix in each quarter by merging 16-, 32-, then 64-bit units: a0 pairs
  // rows 0 and 1, b0 holds columns 0-1 of rows 0-3, and r[0] ends as column 0 of rows 0-7.
  static void transpose(V (&r)[8]) {
    const V a0 = _mm512_unpacklo_epi16(r[0], r[1]), a1 = _mm512_unpackhi_epi16(r[0], r[1]);
    const V a2 = _mm512_unpacklo_epi16(r[2], r[3]), a3 = _mm512_unpackhi_epi16(r[2], r[3]);
    const V a4 = _mm512_unpacklo_epi16(r[4], r[5]), a5 = _mm512_unpackhi_epi16(r[4], r[5]);
    const V a6 = _mm512_unpacklo_epi16(r[6], r[7]), a7 = _mm512_unpackhi_epi16(r[6], r[7]);
    const V b0 = _mm512_unpacklo_epi32(a0, a2), b1 = _mm512_unpackhi_epi32(a0, a2);
    const V b2 = _mm512_unpacklo_epi32(a1, a3), b3 = _mm512_unpackhi_epi32(a1, a3);
    const V b4 = _mm512_unpacklo_epi32(a4, a6), b5 = _mm512_unpackhi_epi32(a4, a6);
    const V b6 = _mm512_unpacklo_epi32(a5, a7), b7 = _mm512_unpackhi_epi32(a5, a7);
    r[0] = _mm512_unpacklo_epi64(b0, b4);
    r[1] = _mm512_unpackhi_epi64(b0, b4);
    r[2] = _mm512_unpacklo_epi64(b1, b5);
    r[3] = _mm512_unpackhi_epi64(b1, b5);
    r[4] = _mm512_unpacklo_epi64(b2, b6);
    r[5] = _mm512_unpackhi_epi64(b2, b6);
    r[6] = _mm512_unpacklo_epi64(b3, b7);
    r[7] = _mm512_unpackhi_epi64(b3, b7);
  }
};

// Puts eight values from rows[k] + offset into quarter k; offset counts values, not bytes, and the
// pointers need no alignment. The cast leaves the upper quarters undefined until the three inserts
// fill them.
__m512i load_quarters(const int16_t* const (&rows)[4], int offset) {
  __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + offset)));
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + offset)), 1);
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + offset)), 2);
  return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + offset)), 3);
}

// The four blocks' transform inputs, each quarter with its own shift; their
// DC inputs are `dc`.
void dequantise(__m512i (&r)[8], const DVIdctBlock (&blocks)[4], int base_shift, const int16_t (&dc)[4]) {
  const int s0 = base_shift - blocks[0].selector, s1 = base_shift - blocks[1].selector;
  const int s2 = base_shift - blocks[2].selector, s3 = base_shift - blocks[3].selector;
  const __m512i count = _mm512_setr_epi32(s0, s0, s0, s0, s1, s1, s1, s1, s2, s2, s2, s2, s3, s3, s3, s3);
  // Half of each lane's divisor, so the shift rounds to nearest with halves going up: for a shift
  // of 5 it is 16, and 48 gives 64 >> 5 = 2, -48 gives -32 >> 5 = -1.
  const __m512i round = _mm512_sllv_epi32(_mm512_set1_epi32(1), _mm512_sub_epi32(count, _mm512_set1_epi32(1)));
  const int16_t* const coefficients[4] = {blocks[0].coefficients, blocks[1].coefficients, blocks[2].coefficients,
                                          blocks[3].coefficients};
  // The multiplication below is signed, so weights have to stay under 32768 to keep their value.
  const int16_t* const weights[4] = {
      reinterpret_cast<const int16_t*>(blocks[0].weights), reinterpret_cast<const int16_t*>(blocks[1].weights),
      reinterpret_cast<const int16_t*>(blocks[2].weights), reinterpret_cast<const int16_t*>(blocks[3].weights)};
  for (int i = 0; i < 8; ++i) {
    const __m512i c = load_quarters(coefficients, 8 * i);
    const __m512i w = load_quarters(weights, 8 * i);
    // Low and high product halves, interleaved below into full 32-bit products, so nothing
    // overflows before the shift; the final pack saturates and restores the order 0-7.
    const __m512i lo = _mm512_mullo_epi16(c, w), hi = _mm512_mulhi_epi16(c, w);
    const __m512i p0 = _mm512_srav_epi32(_mm512_add_epi32(_mm512_unpacklo_epi16(lo, hi), round), count);
    const __m512i p1 = _mm512_srav_epi32(_mm512_add_epi32(_mm512_unpackhi_epi16(lo, hi), round), count);
    r[i] = _mm512_packs_epi32(p0, p1);
  }
  const __m512i dcs = _mm512_setr_epi32(static_cast<uint16_t>(dc[0]), 0, 0, 0, static_cast<uint16_t>(dc[1]), 0, 0, 0,
                                        static_cast<uint16_t>(dc[2]), 0, 0, 0, static_cast<uint16_t>(dc[3]), 0, 0, 0);
  // Mask bits 0, 8, 16 and 24 select the first value of each quarter, replacing the DC that the
  // loop scaled with the AC shift.
  r[0] = _mm512_mask_blend_epi16(0x01010101u, r[0], dcs);
}

// Bit k set: block k holds only its DC.
unsigned only_dc(const __m512i (&r)[8]) {
  // Works on dequantised values, so a block whose AC coefficients all rounded to zero counts as DC
  // only too.
  __m512i any = _mm512_bsrli_epi128(r[0], 2);  // row 0 of each quarter without its DC
  for (int i = 1; i < 8; ++i) any = _mm512_or_si512(any, r[i]);
  const uint32_t nonzero = _mm512_test_epi16_mask(any, any);
  unsigned dc = 0;
  // Eight mask bits belong to each block: nonzero = 0x00000100 means only block 1 has AC values,
  // giving 0xD.
  for (int k = 0; k < 4; ++k) dc |= ((nonzero >> (8 * k)) & 0xFFu) == 0 ? 1u << k : 0u;
  return dc;
}

// Dequantises and transforms four blocks of one DCT mode, each with its own selector, and writes
// 64 bytes to each output.
void quad(const DVIdctBlock (&blocks)[4], int base_shift, int mode) {
  const int16_t dc[4] = {dc_input(blocks[0]), dc_input(blocks[1]), dc_input(blocks[2]), dc_input(blocks[3])};
  __m512i r[8];
  dequantise(r, blocks, base_shift, dc);
  const unsigned lone_dc = only_dc(r);
  // The transform is skipped only if all four blocks are DC only. In a mixed group it runs for
  // all, and the fill below then overwrites the DC-only blocks, so it has to come after these
  // stores.
  if (lone_dc != 0xF) {
    Transform<Avx512Ops>::inverse(r, mode);
    for (int i = 0; i < 4; ++i) {
      // Saturates to 0..255 and joins rows 2i and 2i + 1 of each block in its own quarter, hence
      // the 16-byte step.
      const __m512i rows = _mm512_packus_epi16(r[2 * i], r[2 * i + 1]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks[0].out + 16 * i), _mm512_castsi512_si128(rows));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks[1].out + 16 * i), _mm512_extracti32x4_epi32(rows, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks[2].out + 16 * i), _mm512_extracti32x4_epi32(rows, 2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks[3].out + 16 * i), _mm512_extracti32x4_epi32(rows, 3));
    }
  }
  // A lone DC gives its exact mean, as the single-block kernels do.
  for (int k = 0; k < 4; ++k)
    if (lone_dc & (1u << k)) std::memset(blocks[k].out, dc_only_sample(dc[k]), 64);
}

}  // namespace

void dv_idct_sd_full_quad_avx512(const DVIdctBlock (&blocks)[4], int mode) { quad(blocks, kDVSDDequantShift, mode); }

void dv_idct_hd_full_quad_avx512(const DVIdctBlock (&blocks)[4]) { quad(blocks, kDVHDDequantShift, kDVMode88); }

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
