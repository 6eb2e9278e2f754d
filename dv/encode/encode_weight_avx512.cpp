// The weighting fused with the scan, AVX-512: each sixteen scan positions
// are picked from the 64 transform outputs held in registers by two
// two-register permutes, with no gather.
#include <immintrin.h>

#include "dv/encode/encode_weight.h"
#include "dv/core/simd_target.h"

DV_TARGET_BEGIN("avx512f,avx512bw,avx512vl")

void dv_weight_scan_avx512(int16_t* scanned, const float* x, DVWeighting which) {
  const DVScanWeighting& w = dv_scan_weighting(which);
  const __m512 x0 = _mm512_loadu_ps(x), x1 = _mm512_loadu_ps(x + 16);
  const __m512 x2 = _mm512_loadu_ps(x + 32), x3 = _mm512_loadu_ps(x + 48);
  const __m512i upper_half = _mm512_set1_epi32(32);
  const __m256i sign_bit = _mm256_set1_epi16(static_cast<int16_t>(kDVCoefficientSign));
  for (int p = 0; p < 64; p += 16) {
    const __m512i source = _mm512_loadu_si512(w.source + p);
    // The permutes read the low five bits of each index: sources 0-31 from
    // the first pair, 32-63 from the second.
    const __m512 low = _mm512_permutex2var_ps(x0, source, x1);
    const __m512 high = _mm512_permutex2var_ps(x2, source, x3);
    const __m512 value = _mm512_mask_blend_ps(_mm512_cmpge_epi32_mask(source, upper_half), low, high);
    const __m512 magnitude = _mm512_abs_ps(value);
    const __m512 scaled = _mm512_mul_ps(magnitude, _mm512_loadu_ps(w.scale + p));
    // The zero-masked forms: GCC 12 takes the plain ones' undefined inputs
    // for uninitialised values.
    const __mmask16 coded = _mm512_cmp_ps_mask(scaled, _mm512_set1_ps(kDVWeightFirstLevel), _CMP_GE_OQ);
    const __m512i rounded = _mm512_maskz_cvttps_epi32(coded, _mm512_add_ps(scaled, _mm512_set1_ps(w.rounding)));
    // Signed saturation to 16 bits, as the SSE2 pack does.
    const __m256i magnitudes = _mm512_maskz_cvtsepi32_epi16(0xFFFF, rounded);
    const __mmask16 negative = _mm512_cmplt_epi32_mask(_mm512_castps_si512(value), _mm512_setzero_si512());
    const __mmask16 signed_nonzero = _mm256_mask_test_epi16_mask(negative, magnitudes, magnitudes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scanned + p),
                        _mm256_mask_mov_epi16(magnitudes, signed_nonzero, _mm256_or_si256(magnitudes, sign_bit)));
  }
  scanned[0] = 0;
}

DV_TARGET_END
