// The DVCPRO HD step trials and final quantisation with AVX-512: 32
// magnitudes a step, the mask of the non-zero ones straight from the
// comparison, the magnitudes kept in registers for the bit count or the
// block's coefficients.
#include <immintrin.h>

#include "dv/encode/encode_hd.h"
#include "dv/core/simd_target.h"
#include "dv/encode/vlc_encode.h"

DV_TARGET_BEGIN("avx512f,avx512bw,avx512vbmi,avx512vbmi2")
DV_UNDEFINED_VECTOR_WARNINGS_OFF

#include "dv/encode/quantized_avx512.h"
#include "dv/encode/vlc_count_avx512.h"

namespace {

// Positions i to i + 31 quantised at a step index, limited to the largest
// amplitude (0 exactly where the unlimited quotient is 0).
__m512i quantize32(const int16_t* weighted, int step_index, int i) {
  const __m512i magnitude_mask = _mm512_set1_epi16(static_cast<int16_t>(kDVCoefficientMagnitude));
  const __m512i offset = _mm512_set1_epi16(static_cast<int16_t>(kDVHDStepMultipliers.offset[step_index]));
  const __m512i multiplier = _mm512_set1_epi16(static_cast<int16_t>(kDVHDStepMultipliers.value[step_index]));
  // As the SSE2 build: magnitudes held where 2 m + offset fits 16 bits.
  const __m512i m = _mm512_min_epi16(_mm512_and_si512(_mm512_loadu_si512(weighted + i), magnitude_mask),
                                     _mm512_set1_epi16(0x3FFF));
  const __m512i q = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_slli_epi16(m, 1), offset), multiplier);
  return _mm512_min_epi16(q, _mm512_set1_epi16(kDVMaxAmplitude));
}

uint64_t nonzero_of(__m512i low, __m512i high) {
  const uint64_t mask = uint64_t{_mm512_test_epi16_mask(low, low)} | uint64_t{_mm512_test_epi16_mask(high, high)} << 32;
  return mask & ~uint64_t{1};
}

}  // namespace

void dv_quantize_block_at_step_hd_avx512(DVEncodeBlock& block, int step_index) {
  const __m512i low = quantize32(block.unquantised, step_index, 0);
  const __m512i high = quantize32(block.unquantised, step_index, 32);
  dv_quantized::store_quantized(block, low, high, nonzero_of(low, high));
}

int dv_count_at_step_hd_avx512(const int16_t* weighted, int step_index) {
  const __m512i low = quantize32(weighted, step_index, 0), high = quantize32(weighted, step_index, 32);
  return dv_vlc_count::count_bits(low, high, nonzero_of(low, high));
}

DV_UNDEFINED_VECTOR_WARNINGS_ON
DV_TARGET_END
