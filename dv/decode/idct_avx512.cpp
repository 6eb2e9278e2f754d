// AVX-512 kernels: four blocks at once, one in each 128-bit quarter, through
// the same transform as the SSE2 kernels (every AVX-512 operation used here
// works within quarters, so each quarter does exactly what an SSE2 register
// does). Compiled for AVX-512 from the transform's header on; called only
// where the processor has it.
#include "dv/core/simd_target.h"

// Its AVX-512 shifts pass an undefined vector as their masked form's source.
DV_UNDEFINED_VECTOR_WARNINGS_OFF
#include <immintrin.h>

// The transform's header comes inside the AVX-512 stretch; the standard
// headers it uses come before, so that no library function is declared
// again inside it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dv/decode/idct.h"
#include "dv/core/tables.h"

DV_TARGET_BEGIN("avx512f,avx512bw")

#include "dv/decode/idct_transform.h"

namespace {

struct Avx512Ops {
  using V = __m512i;
  using W = __m512i;

  static V interleave(V a, V b, int half) {
    return half == 0 ? _mm512_unpacklo_epi16(a, b) : _mm512_unpackhi_epi16(a, b);
  }
  static W madd(V a, Pair k) {
    return _mm512_madd_epi16(a, _mm512_set1_epi32(static_cast<int32_t>(
                                    static_cast<uint16_t>(k.a) | (uint32_t{static_cast<uint16_t>(k.b)} << 16))));
  }
  static W add(W a, W b) { return _mm512_add_epi32(a, b); }
  static W sub(W a, W b) { return _mm512_sub_epi32(a, b); }
  static W splat(int32_t x) { return _mm512_set1_epi32(x); }
  static V narrow(W lo, W hi, int shift) {
    return _mm512_packs_epi32(_mm512_srai_epi32(lo, shift), _mm512_srai_epi32(hi, shift));
  }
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

// Swaps the 128-bit quarters of four registers as a 4 x 4 matrix: quarter j
// of v[k] goes to quarter k of v[j].
void transpose_quarters(__m512i (&v)[4]) {
  const __m512i t0 = _mm512_shuffle_i64x2(v[0], v[1], 0x44), t1 = _mm512_shuffle_i64x2(v[0], v[1], 0xEE);
  const __m512i t2 = _mm512_shuffle_i64x2(v[2], v[3], 0x44), t3 = _mm512_shuffle_i64x2(v[2], v[3], 0xEE);
  v[0] = _mm512_shuffle_i64x2(t0, t2, 0x88);
  v[1] = _mm512_shuffle_i64x2(t0, t2, 0xDD);
  v[2] = _mm512_shuffle_i64x2(t1, t3, 0x88);
  v[3] = _mm512_shuffle_i64x2(t1, t3, 0xDD);
}

// Rows 4 half .. 4 half + 3 of one block's transform inputs, with `dc` as
// its DC input when half is 0.
__m512i dequantise_rows(const DVIdctBlock& block, int base_shift, int half, int16_t dc) {
  const int shift = base_shift - block.selector;
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m512i round = _mm512_set1_epi32(1 << (shift - 1));
  const __m512i c = _mm512_loadu_si512(block.coefficients + 32 * half);
  const __m512i w = _mm512_loadu_si512(block.weights + 32 * half);
  const __m512i lo = _mm512_mullo_epi16(c, w), hi = _mm512_mulhi_epi16(c, w);
  const __m512i p0 = _mm512_sra_epi32(_mm512_add_epi32(_mm512_unpacklo_epi16(lo, hi), round), count);
  const __m512i p1 = _mm512_sra_epi32(_mm512_add_epi32(_mm512_unpackhi_epi16(lo, hi), round), count);
  const __m512i rows = _mm512_packs_epi32(p0, p1);
  return half == 0 ? _mm512_mask_blend_epi16(1, rows, _mm512_set1_epi16(dc)) : rows;
}

void quad(const DVIdctBlock (&blocks)[4], int base_shift, int mode) {
  const int16_t dc[4] = {dc_input(blocks[0]), dc_input(blocks[1]), dc_input(blocks[2]), dc_input(blocks[3])};
  // Each block's rows dequantised four to a register, then the quarters
  // regrouped so that register i holds row i of every block.
  __m512i r[8];
  unsigned lone_dc = 0;
  for (int half = 0; half < 2; ++half) {
    __m512i rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = dequantise_rows(blocks[k], base_shift, half, dc[k]);
    for (int k = 0; k < 4; ++k) {
      const uint32_t nonzero = _mm512_test_epi16_mask(rows[k], rows[k]) & (half == 0 ? ~1u : ~0u);
      lone_dc |= nonzero != 0 ? 0x10u << k : 0u;
    }
    transpose_quarters(rows);
    for (int j = 0; j < 4; ++j) r[4 * half + j] = rows[j];
  }
  lone_dc = ~(lone_dc >> 4) & 0xFu;  // bit k: block k holds only its DC
  if (lone_dc != 0xF) {
    Transform<Avx512Ops>::inverse(r, mode);
    __m512i out[4];
    for (int i = 0; i < 4; ++i) out[i] = _mm512_packus_epi16(r[2 * i], r[2 * i + 1]);
    transpose_quarters(out);
    for (int k = 0; k < 4; ++k) _mm512_storeu_si512(blocks[k].out, out[k]);
  }
  // A lone DC gives its exact mean, as the single-block kernels do.
  for (int k = 0; k < 4; ++k)
    if (lone_dc & (1u << k)) std::memset(blocks[k].out, dc_only_sample(dc[k]), 64);
}

// Half size in doubles: every sum of the reference's 64-bit arithmetic lies
// below 2^53 in magnitude (inputs of 18 bits, basis of 14, four terms a
// pass), so the multiply-adds are exact, and floor after a power-of-two
// scale is the reference's arithmetic shift.
struct HalfConstants {
  // First pass, frequency h: basis[h][0..3] in both halves.
  alignas(64) double across[4][8];
  // Second pass, frequency k and output rows 2 j, 2 j + 1: basis[k][2 j]
  // four times, then basis[k][2 j + 1] four times.
  alignas(64) double down[2][4][8];
  HalfConstants() {
    const HalfBasis& hb = half_basis();
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < 8; ++i) {
        across[k][i] = hb.basis[k][i % 4];
        for (int j = 0; j < 2; ++j) down[j][k][i] = hb.basis[k][2 * j + i / 4];
      }
    }
  }
};

const HalfConstants& half_constants() {
  static const HalfConstants constants;
  return constants;
}

// Four coefficients (or weights) of each of the four rows the half-size
// inverse reads, row-major.
__m256i half_rows(const void* first, size_t row_bytes) {
  int64_t row[4];
  for (int v = 0; v < 4; ++v) std::memcpy(&row[v], static_cast<const uint8_t*>(first) + v * row_bytes, 8);
  return _mm256_set_epi64x(row[3], row[2], row[1], row[0]);
}

__m512d floor_scaled(__m512d sum, double scale) {
  return _mm512_roundscale_pd(_mm512_mul_pd(sum, _mm512_set1_pd(scale)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

void half(uint8_t* out, const int16_t* c, const uint16_t* w, int shift, int dc_shift, int mode) {
  const HalfConstants& k = half_constants();
  // Rows 0, 2, 4, 6 in 2-4-8 mode: the sum field's frequencies.
  const size_t row_bytes = (mode == kDVMode248 ? 16 : 8) * sizeof(int16_t);
  const __m512i coefficients = _mm512_cvtepi16_epi32(half_rows(c, row_bytes));
  const __m512i weights = _mm512_cvtepu16_epi32(half_rows(w, row_bytes));
  const int input_shift = shift - kHalfExtraBits;
  __m512i in = _mm512_sra_epi32(
      _mm512_add_epi32(_mm512_mullo_epi32(coefficients, weights), _mm512_set1_epi32((1 << input_shift) >> 1)),
      _mm_cvtsi32_si128(input_shift));
  in = _mm512_min_epi32(_mm512_max_epi32(in, _mm512_set1_epi32(-32768 << kHalfExtraBits)),
                        _mm512_set1_epi32(32767 << kHalfExtraBits));
  in = _mm512_mask_set1_epi32(in, 1,
                              half_input(static_cast<int16_t>(c[0] >> dc_shift), w[0], kDVDCDequantShift));

  // First pass over row pairs (0, 1) and (2, 3): lane 4 v + x.
  __m512d rows[2];
  for (int pair = 0; pair < 2; ++pair) {
    const __m512d inputs =
        _mm512_cvtepi32_pd(pair == 0 ? _mm512_castsi512_si256(in) : _mm512_extracti64x4_epi64(in, 1));
    __m512d sum = _mm512_set1_pd(1 << (kHalfBits - 1));
    sum = _mm512_fmadd_pd(_mm512_permutex_pd(inputs, 0x00), _mm512_load_pd(k.across[0]), sum);
    sum = _mm512_fmadd_pd(_mm512_permutex_pd(inputs, 0x55), _mm512_load_pd(k.across[1]), sum);
    sum = _mm512_fmadd_pd(_mm512_permutex_pd(inputs, 0xAA), _mm512_load_pd(k.across[2]), sum);
    sum = _mm512_fmadd_pd(_mm512_permutex_pd(inputs, 0xFF), _mm512_load_pd(k.across[3]), sum);
    rows[pair] = floor_scaled(sum, 1.0 / (1 << kHalfBits));
  }
  // Row k of the first pass in both halves.
  const __m512d row[4] = {_mm512_shuffle_f64x2(rows[0], rows[0], 0x44), _mm512_shuffle_f64x2(rows[0], rows[0], 0xEE),
                          _mm512_shuffle_f64x2(rows[1], rows[1], 0x44), _mm512_shuffle_f64x2(rows[1], rows[1], 0xEE)};
  // Second pass over output row pairs; each row of four samples is written
  // twice, as the half-size layout asks.
  const __m128i twice = _mm_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7);
  for (int j = 0; j < 2; ++j) {
    __m512d sum = _mm512_set1_pd(static_cast<double>(kOutputBias));
    for (int f = 0; f < 4; ++f) sum = _mm512_fmadd_pd(_mm512_load_pd(k.down[j][f]), row[f], sum);
    const __m512d samples =
        _mm512_min_pd(_mm512_max_pd(floor_scaled(sum, 1.0 / (int64_t{1} << kOutputShift)), _mm512_setzero_pd()),
                      _mm512_set1_pd(255));
    const __m128i bytes = _mm512_cvtepi32_epi8(_mm512_zextsi256_si512(_mm512_cvtpd_epi32(samples)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_shuffle_epi8(bytes, twice));
  }
}

}  // namespace

void dv_idct_sd_half_avx512(const DVIdctBlock& block, int mode) {
  half(block.out, block.coefficients, block.weights, kDVSDDequantShift - block.selector, 0, mode);
}

void dv_idct_hd_half_avx512(const DVIdctBlock& block) {
  half(block.out, block.coefficients, block.weights, kDVHDDequantShift - block.selector, block.dc_shift,
       kDVMode88);
}

void dv_idct_sd_full_quad_avx512(const DVIdctBlock (&blocks)[4], int mode) { quad(blocks, kDVSDDequantShift, mode); }

void dv_idct_hd_full_quad_avx512(const DVIdctBlock (&blocks)[4]) { quad(blocks, kDVHDDequantShift, kDVMode88); }

DV_TARGET_END
