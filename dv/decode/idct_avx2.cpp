// AVX2 kernels: two blocks at once, one in each 128-bit half, through the
// same transform as the SSE2 kernels (every AVX2 operation used here works
// within halves, so each half does exactly what an SSE2 register does).
// Compiled for AVX2 from the transform's header on; called only where the
// processor has it.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dv/decode/idct.h"
#include "dv/core/simd_target.h"
#include "dv/core/tables.h"

// The order matters: the headers above stay outside the target region, while the transform's
// header falls inside it, so its templates are compiled for the same target as the operations they
// call.
DV_TARGET_BEGIN("avx2")

#include "dv/decode/idct_transform.h"

namespace {

// Supplies only the operations for Transform's inverse step. Loading, the DC test and storing are
// done by the functions below, because the two blocks can differ in shift, weights and output.
struct Avx2Ops {
  using V = __m256i;
  using W = __m256i;

  static V interleave(V a, V b, int half) {
    // Works within each half: half 0 takes lanes 0 to 3 of the first block and lanes 8 to 11 of
    // the second, so the blocks never mix.
    return half == 0 ? _mm256_unpacklo_epi16(a, b) : _mm256_unpackhi_epi16(a, b);
  }
  static W madd(V a, Pair k) {
    return _mm256_madd_epi16(a, _mm256_set1_epi32(static_cast<int32_t>(
                                    static_cast<uint16_t>(k.a) | (uint32_t{static_cast<uint16_t>(k.b)} << 16))));
  }
  static W add(W a, W b) { return _mm256_add_epi32(a, b); }
  static W sub(W a, W b) { return _mm256_sub_epi32(a, b); }
  static W splat(int32_t x) { return _mm256_set1_epi32(x); }
  static V narrow(W lo, W hi, int shift) {
    // The pack also stays within halves, which puts the lanes split by interleave back in their
    // original order.
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, shift), _mm256_srai_epi32(hi, shift));
  }
  static void transpose(V (&r)[8]) {
    // Two separate 8 x 8 transposes, one per half, by the same 16, 32 and 64-bit unpacking as in
    // SSE2.
    const V a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const V a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const V a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const V a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const V b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const V b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const V b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const V b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
  }
};

__m256i load_halves(const void* low, const void* high) {
  // Block a must be the low half and block b the high one: the shifts, DC lanes, masks and stores
  // below all rely on it. The loads need no alignment.
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

// Both blocks' transform inputs, each half with its own shift.
void dequantise(__m256i (&r)[8], const DVIdctBlock& a, const DVIdctBlock& b, int shift_a, int shift_b) {
  // setr lists lanes from the lowest, so the first four 32-bit lanes round for block a and the
  // last four for block b. Both shifts must be at least 1.
  const __m256i round = _mm256_setr_epi32(1 << (shift_a - 1), 1 << (shift_a - 1), 1 << (shift_a - 1),
                                          1 << (shift_a - 1), 1 << (shift_b - 1), 1 << (shift_b - 1),
                                          1 << (shift_b - 1), 1 << (shift_b - 1));
  const __m256i count = _mm256_setr_epi32(shift_a, shift_a, shift_a, shift_a, shift_b, shift_b, shift_b, shift_b);
  for (int i = 0; i < 8; ++i) {
    const __m256i c = load_halves(a.coefficients + 8 * i, b.coefficients + 8 * i);
    const __m256i w = load_halves(a.weights + 8 * i, b.weights + 8 * i);
    const __m256i lo = _mm256_mullo_epi16(c, w), hi = _mm256_mulhi_epi16(c, w);
    // A shift count per lane is needed because the selectors may differ: with 1 and 3, block a
    // shifts two bits further than block b. p0 holds columns 0 to 3 of both blocks, p1 columns 4
    // to 7.
    const __m256i p0 = _mm256_srav_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), round), count);
    const __m256i p1 = _mm256_srav_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), round), count);
    r[i] = _mm256_packs_epi32(p0, p1);
  }
  // Replaces the DCs that the loop weighted with the AC shift; 16-bit lanes 0 and 8 are the first
  // of each half.
  r[0] = _mm256_insert_epi16(r[0], dc_input(a), 0);
  r[0] = _mm256_insert_epi16(r[0], dc_input(b), 8);
}

// Bit 0: block a holds only its DC; bit 1: block b does.
int only_dc(const __m256i (&r)[8]) {
  __m256i any = _mm256_srli_si256(r[0], 2);  // row 0 of each half without its DC
  for (int i = 1; i < 8; ++i) any = _mm256_or_si256(any, r[i]);
  const uint32_t zero = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(any, _mm256_setzero_si256())));
  // The low 16 mask bits belong to block a and the high 16 to block b, two per lane. One nonzero
  // lane in block a, as in 0xFFFFFFFC, gives 2.
  return ((zero & 0xFFFFu) == 0xFFFFu ? 1 : 0) | ((zero >> 16) == 0xFFFFu ? 2 : 0);
}

void pair(const DVIdctBlock& a, const DVIdctBlock& b, int base_shift, int mode) {
  __m256i r[8];
  dequantise(r, a, b, base_shift - a.selector, base_shift - b.selector);
  const int dc = only_dc(r);
  // Both DCs must be read before the inverse, which works in place on r.
  const uint8_t dc_a = dc_only_sample(static_cast<int16_t>(_mm256_extract_epi16(r[0], 0)));
  const uint8_t dc_b = dc_only_sample(static_cast<int16_t>(_mm256_extract_epi16(r[0], 8)));
  // The transform is skipped only when both blocks are DC alone. If just one is, both are
  // transformed and stored, and the fill afterwards overwrites that one's 64 bytes, so the fills
  // must come last.
  if (dc != 3) {
    Transform<Avx2Ops>::inverse(r, mode);
    for (int i = 0; i < 4; ++i) {
      // Packing saturates to 0..255 within halves, leaving two finished rows of block a in the low
      // half and two of block b in the high half.
      const __m256i rows = _mm256_packus_epi16(r[2 * i], r[2 * i + 1]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a.out + 16 * i), _mm256_castsi256_si128(rows));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(b.out + 16 * i), _mm256_extracti128_si256(rows, 1));
    }
  }
  // A lone DC gives its exact mean, as the single-block kernels do.
  if (dc & 1) std::memset(a.out, dc_a, 64);
  if (dc & 2) std::memset(b.out, dc_b, 64);
}

}  // namespace

void dv_idct_sd_full_pair_avx2(const DVIdctBlock& a, const DVIdctBlock& b, int mode) {
  pair(a, b, kDVSDDequantShift, mode);
}

void dv_idct_hd_full_pair_avx2(const DVIdctBlock& a, const DVIdctBlock& b) {
  pair(a, b, kDVHDDequantShift, kDVMode88);
}

DV_TARGET_END
