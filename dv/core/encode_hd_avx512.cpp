// The DVCPRO HD quantiser with AVX-512: 32 magnitudes a step and the mask of
// the non-zero ones straight from the comparison.
#include <immintrin.h>

#include "dv/core/encode_hd.h"
#include "dv/core/vlc_encode.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")

uint64_t dv_quantize_magnitudes_hd_avx512(const int16_t* weighted, int step_index, uint16_t* magnitudes) {
  const __m512i magnitude_mask = _mm512_set1_epi16(static_cast<int16_t>(kDVCoefficientMagnitude));
  const __m512i step = _mm512_set1_epi16(static_cast<int16_t>(dv_hd_step_of(step_index)));
  const __m512i multiplier = _mm512_set1_epi16(static_cast<int16_t>(kDVHDStepMultipliers.value[step_index]));
  // As the SSE2 build: magnitudes held where 2 m + step fits 16 bits.
  const __m512i largest_magnitude = _mm512_set1_epi16(0x3FFF);
  const __m512i max_amplitude = _mm512_set1_epi16(kDVMaxAmplitude);
  uint64_t nonzero = 0;
  for (int i = 0; i < 64; i += 32) {
    const __m512i m = _mm512_min_epi16(_mm512_and_si512(_mm512_loadu_si512(weighted + i), magnitude_mask),
                                       largest_magnitude);
    const __m512i q = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_slli_epi16(m, 1), step), multiplier);
    _mm512_storeu_si512(magnitudes + i, _mm512_min_epi16(q, max_amplitude));
    nonzero |= uint64_t{_mm512_test_epi16_mask(q, q)} << i;
  }
  return nonzero & ~uint64_t{1};
}

#pragma GCC pop_options
