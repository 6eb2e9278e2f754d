// The transform stage of one block fused, AVX-512: the AVX2 transform's
// rows stay in registers, are weighted in transform order (the same
// operations as dv_weight_scan_avx512, lane by lane) and only then placed in
// scan order, as 16-bit values by two permutes; the statistics come from
// the same registers.
#include <immintrin.h>

#include <algorithm>

#include "dv/core/encode_transform.h"
#include "dv/core/encode_weight.h"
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

#include "dv/core/fdct_avx2_vector.h"

namespace {

using dv_fdct::V8Avx;

__m512 join(V8Avx low, V8Avx high) {
  return _mm512_castpd_ps(
      _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low.v)), _mm256_castps_pd(high.v), 1));
}

// Sixteen weighted sign-magnitude values: rounded with the dead zone,
// saturated to 16 bits, signed only where not 0.
__m256i weight16(__m512 value, const float* scale) {
  const __m512 scaled = _mm512_mul_ps(_mm512_abs_ps(value), _mm512_load_ps(scale));
  const __mmask16 kept = _mm512_cmp_ps_mask(scaled, _mm512_set1_ps(kDVWeightDeadZone), _CMP_GE_OQ);
  const __m512i rounded = _mm512_maskz_cvttps_epi32(kept, _mm512_add_ps(scaled, _mm512_set1_ps(kDVWeightRounding)));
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

void measure(DVEncodeBlock& block, __m512i low, __m512i high) {
  const __m512i magnitude_mask = _mm512_set1_epi16(static_cast<int16_t>(kDVCoefficientMagnitude));
  __m512i low10 = _mm512_and_si512(low, magnitude_mask), high10 = _mm512_and_si512(high, magnitude_mask);
  const int peak = max_of(low10, high10);
  int max10 = peak;
  // Below 1024 the low ten bits are the whole magnitudes.
  if (peak >= 1024) {
    const __m512i low_bits = _mm512_set1_epi16(0x3FF);
    low10 = _mm512_and_si512(low, low_bits);
    high10 = _mm512_and_si512(high, low_bits);
    max10 = max_of(low10, high10);
  }
  // Two ten-bit values add without overflow in 16 bits.
  const int sum = _mm512_reduce_add_epi32(_mm512_madd_epi16(_mm512_add_epi16(low10, high10), _mm512_set1_epi16(1)));
  block.peak = static_cast<uint16_t>(peak);
  block.ac_max = static_cast<uint16_t>(max10);
  block.ac_sum = static_cast<uint16_t>(std::min(sum, 32767));
}

}  // namespace

void dv_transform_block_avx512(DVEncodeBlock& block, const uint8_t* samples, bool field_mode, DVWeighting which) {
  V8Avx v[8];
  if (field_mode) {
    dv_fdct::forward_248_rows(v, samples);
  } else {
    dv_fdct::forward_88_rows(v, samples);
  }
  const DVScanWeighting& w = dv_scan_weighting(which);
  // Transform indices 0-31 and 32-63 as 16-bit values.
  const __m512i first = join16(weight16(join(v[0], v[1]), w.transform_scale),
                               weight16(join(v[2], v[3]), w.transform_scale + 16));
  const __m512i second = join16(weight16(join(v[4], v[5]), w.transform_scale + 32),
                                weight16(join(v[6], v[7]), w.transform_scale + 48));
  // Position 0 is 0: the DC codes apart.
  const __m512i low = _mm512_maskz_permutex2var_epi16(~__mmask32{1}, first, _mm512_load_si512(w.source16), second);
  const __m512i high = _mm512_permutex2var_epi16(first, _mm512_load_si512(w.source16 + 32), second);
  _mm512_storeu_si512(block.unquantised, low);
  _mm512_storeu_si512(block.unquantised + 32, high);
  block.dc = dv_dc_value(static_cast<int32_t>(_mm256_cvtss_f32(v[0].v)));
  measure(block, low, high);
}

void dv_measure_block_avx512(DVEncodeBlock& block) {
  measure(block, _mm512_loadu_si512(block.unquantised), _mm512_loadu_si512(block.unquantised + 32));
}

bool dv_transform_block_has_avx512() { return dv_weight_scan_has_avx512(); }

DV_UNDEFINED_VECTOR_WARNINGS_ON
DV_TARGET_END
