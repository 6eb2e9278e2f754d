// The transform stage fused, AVX-512: the transform's rows stay in
// registers, are weighted in transform order (the same operations as
// dv_weight_scan_avx512, lane by lane) and only then placed in scan order,
// as 16-bit values by two permutes; the statistics come from the same
// registers. One block transforms in the AVX2 rows; two blocks of one mode
// transform side by side, a row of each in the halves of one register, with
// the same operations lane by lane.
#include <immintrin.h>

#include <algorithm>

#include "dv/encode/encode_transform.h"
#include "dv/encode/encode_weight.h"
#include "dv/core/simd_target.h"

DV_TARGET_BEGIN("avx512f,avx512bw,avx512vl")
// AVX-512 has fused multiply-adds: contracting the transform's products and
// sums would round differently from the other builds.
#if defined(__clang__)
#pragma clang fp contract(off)
#else
#pragma GCC optimize("fp-contract=off")
#endif
DV_UNDEFINED_VECTOR_WARNINGS_OFF

#include "dv/encode/fdct_avx2_vector.h"

namespace {

using dv_fdct::V8Avx;

__m512 join(V8Avx low, V8Avx high) {
  return _mm512_castpd_ps(
      _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low.v)), _mm256_castps_pd(high.v), 1));
}

// A row of each of two blocks: the first block's in lanes 0-7, the second's
// in lanes 8-15.
struct V16 {
  __m512 v;
};

[[gnu::always_inline]] inline V16 operator+(V16 a, V16 b) { return {_mm512_add_ps(a.v, b.v)}; }
[[gnu::always_inline]] inline V16 operator-(V16 a, V16 b) { return {_mm512_sub_ps(a.v, b.v)}; }
[[gnu::always_inline]] inline V16 operator*(V16 a, float k) { return {_mm512_mul_ps(a.v, _mm512_set1_ps(k))}; }

[[gnu::always_inline]] inline void load_pair(V16 (&v)[8], const uint8_t* first, const uint8_t* second) {
  for (int r = 0; r < 8; ++r) {
    const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + 8 * r)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second + 8 * r)));
    v[r].v = _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_cvtepu8_epi32(bytes), _mm512_set1_epi32(128)));
  }
}

// Both blocks transposed, each in its half: the AVX2 transpose with its
// last lane exchange done per half.
[[gnu::always_inline]] inline void transpose(V16 (&r)[8]) {
  const __m512 t0 = _mm512_unpacklo_ps(r[0].v, r[1].v), t1 = _mm512_unpackhi_ps(r[0].v, r[1].v);
  const __m512 t2 = _mm512_unpacklo_ps(r[2].v, r[3].v), t3 = _mm512_unpackhi_ps(r[2].v, r[3].v);
  const __m512 t4 = _mm512_unpacklo_ps(r[4].v, r[5].v), t5 = _mm512_unpackhi_ps(r[4].v, r[5].v);
  const __m512 t6 = _mm512_unpacklo_ps(r[6].v, r[7].v), t7 = _mm512_unpackhi_ps(r[6].v, r[7].v);
  const __m512 u0 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 u1 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m512 u2 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 u3 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m512 u4 = _mm512_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 u5 = _mm512_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m512 u6 = _mm512_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 u7 = _mm512_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  // Low quarters of each half (then the high ones) of a and b, interleaved.
  const __m512i lows = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
  const __m512i highs = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
  r[0].v = _mm512_permutex2var_ps(u0, lows, u4);
  r[1].v = _mm512_permutex2var_ps(u1, lows, u5);
  r[2].v = _mm512_permutex2var_ps(u2, lows, u6);
  r[3].v = _mm512_permutex2var_ps(u3, lows, u7);
  r[4].v = _mm512_permutex2var_ps(u0, highs, u4);
  r[5].v = _mm512_permutex2var_ps(u1, highs, u5);
  r[6].v = _mm512_permutex2var_ps(u2, highs, u6);
  r[7].v = _mm512_permutex2var_ps(u3, highs, u7);
}

// Sixteen weighted sign-magnitude values: rounded as encode_weight.h says,
// saturated to 16 bits, signed only where not 0.
__m256i weight16(__m512 value, const float* scale, float rounding) {
  const __m512 scaled = _mm512_mul_ps(_mm512_abs_ps(value), _mm512_load_ps(scale));
  const __mmask16 coded = _mm512_cmp_ps_mask(scaled, _mm512_set1_ps(kDVWeightFirstLevel), _CMP_GE_OQ);
  const __m512i rounded = _mm512_maskz_cvttps_epi32(coded, _mm512_add_ps(scaled, _mm512_set1_ps(rounding)));
  const __m256i magnitudes = _mm512_maskz_cvtsepi32_epi16(0xFFFF, rounded);
  const __mmask16 negative = _mm512_cmplt_epi32_mask(_mm512_castps_si512(value), _mm512_setzero_si512());
  const __mmask16 signed_nonzero = _mm256_mask_test_epi16_mask(negative, magnitudes, magnitudes);
  return _mm256_mask_mov_epi16(magnitudes, signed_nonzero,
                               _mm256_or_si256(magnitudes, _mm256_set1_epi16(static_cast<int16_t>(kDVCoefficientSign))));
}

__m512i join16(__m256i low, __m256i high) { return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1); }

// Largest of 64 words given as two registers.
int max_of(__m512i low, __m512i high) {
  const __m512i m = _mm512_max_epu16(low, high);
  const __m256i m256 = _mm256_max_epu16(_mm512_castsi512_si256(m), _mm512_extracti64x4_epi64(m, 1));
  const __m128i m128 = _mm_max_epu16(_mm256_castsi256_si128(m256), _mm256_extracti128_si256(m256, 1));
  // The smallest complement is the largest word.
  return 0xFFFF - (_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(m128, _mm_set1_epi16(-1)))) & 0xFFFF);
}

[[gnu::always_inline]] inline void measure(DVEncodeBlock& block, __m512i low, __m512i high) {
  const __m512i magnitude_mask = _mm512_set1_epi16(static_cast<int16_t>(kDVCoefficientMagnitude));
  const int peak = max_of(_mm512_and_si512(low, magnitude_mask), _mm512_and_si512(high, magnitude_mask));
  const __m512i low_bits = _mm512_set1_epi16(0x3FF);
  const __m512i low10 = _mm512_and_si512(low, low_bits), high10 = _mm512_and_si512(high, low_bits);
  // Two ten-bit values add without overflow in 16 bits.
  const int sum = _mm512_reduce_add_epi32(_mm512_madd_epi16(_mm512_add_epi16(low10, high10), _mm512_set1_epi16(1)));
  block.peak = static_cast<uint16_t>(peak);
  block.ac_sum = static_cast<uint16_t>(std::min(sum, 32767));
}

// Weighting, scan, DC and statistics of a block's transform output, given
// as transform indices 0-15, 16-31, 32-47 and 48-63.
[[gnu::always_inline]] inline void finish_block(DVEncodeBlock& block, const __m512 (&x)[4], DVWeighting which) {
  const DVScanWeighting& w = dv_scan_weighting(which);
  // Transform indices 0-31 and 32-63 as 16-bit values.
  const __m512i first =
      join16(weight16(x[0], w.transform_scale, w.rounding), weight16(x[1], w.transform_scale + 16, w.rounding));
  const __m512i second =
      join16(weight16(x[2], w.transform_scale + 32, w.rounding), weight16(x[3], w.transform_scale + 48, w.rounding));
  // Position 0 is 0: the DC codes apart.
  const __m512i low = _mm512_maskz_permutex2var_epi16(~__mmask32{1}, first, _mm512_load_si512(w.source16), second);
  const __m512i high = _mm512_permutex2var_epi16(first, _mm512_load_si512(w.source16 + 32), second);
  _mm512_storeu_si512(block.unquantised, low);
  _mm512_storeu_si512(block.unquantised + 32, high);
  block.dc = dv_dc_value(static_cast<int32_t>(_mm512_cvtss_f32(x[0])));
  measure(block, low, high);
}

}  // namespace

void dv_transform_block_avx512(DVEncodeBlock& block, const uint8_t* samples, bool field_mode, DVWeighting which) {
  V8Avx v[8];
  if (field_mode) {
    dv_fdct::forward_248_rows(v, samples);
  } else {
    dv_fdct::forward_88_rows(v, samples);
  }
  const __m512 x[4] = {join(v[0], v[1]), join(v[2], v[3]), join(v[4], v[5]), join(v[6], v[7])};
  finish_block(block, x, which);
}

void dv_transform_block_pair_avx512(DVEncodeBlock& first, const uint8_t* first_samples, DVWeighting first_weighting,
                                    DVEncodeBlock& second, const uint8_t* second_samples,
                                    DVWeighting second_weighting, bool field_mode) {
  V16 v[8];
  load_pair(v, first_samples, second_samples);
  if (field_mode) {
    dv_fdct::transform_248(v);
  } else {
    dv_fdct::transform_88(v);
  }
  // Two rows of one block: the lower halves (the first block) or the upper.
  const auto rows = [&](int h, int half) {
    return half == 0 ? _mm512_shuffle_f32x4(v[h].v, v[h + 1].v, _MM_SHUFFLE(1, 0, 1, 0))
                     : _mm512_shuffle_f32x4(v[h].v, v[h + 1].v, _MM_SHUFFLE(3, 2, 3, 2));
  };
  const __m512 x_first[4] = {rows(0, 0), rows(2, 0), rows(4, 0), rows(6, 0)};
  finish_block(first, x_first, first_weighting);
  const __m512 x_second[4] = {rows(0, 1), rows(2, 1), rows(4, 1), rows(6, 1)};
  finish_block(second, x_second, second_weighting);
}

void dv_measure_block_avx512(DVEncodeBlock& block) {
  measure(block, _mm512_loadu_si512(block.unquantised), _mm512_loadu_si512(block.unquantised + 32));
}

bool dv_transform_block_has_avx512() { return dv_weight_scan_has_avx512(); }

DV_UNDEFINED_VECTOR_WARNINGS_ON
DV_TARGET_END
