// The weighting fused with the scan: eight scan positions gathered from the
// transform output per step, weighted and stored in order.
#include <immintrin.h>

#include "dv/encode/encode_weight.h"
#include "dv/core/simd_target.h"

DV_TARGET_BEGIN("avx2")

namespace {

// Magnitude (rounded) and sign of eight scan positions.
struct Weighted8 {
  __m256i magnitude;
  __m256i negative;
};

Weighted8 weight8(const float* x, const DVScanWeighting& w, int p) {
  const __m256 value =
      _mm256_i32gather_ps(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(w.source + p)), 4);
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), value);
  const __m256 scaled = _mm256_mul_ps(magnitude, _mm256_load_ps(w.scale + p));
  const __m256 rounded = _mm256_add_ps(scaled, _mm256_set1_ps(w.rounding));
  const __m256 coded = _mm256_cmp_ps(scaled, _mm256_set1_ps(kDVWeightFirstLevel), _CMP_GE_OQ);
  return {_mm256_and_si256(_mm256_cvttps_epi32(rounded), _mm256_castps_si256(coded)),
          _mm256_srai_epi32(_mm256_castps_si256(value), 31)};
}

}  // namespace

void dv_weight_scan_avx2(int16_t* scanned, const float* x, DVWeighting which) {
  const DVScanWeighting& w = dv_scan_weighting(which);
  const __m256i sign_bit = _mm256_set1_epi16(static_cast<int16_t>(kDVCoefficientSign));
  for (int p = 0; p < 64; p += 16) {
    const Weighted8 a = weight8(x, w, p);
    const Weighted8 b = weight8(x, w, p + 8);
    // The 256-bit packs work per 128-bit lane; the permute restores the order.
    const __m256i magnitudes = _mm256_permute4x64_epi64(_mm256_packs_epi32(a.magnitude, b.magnitude), 0xD8);
    const __m256i negative = _mm256_permute4x64_epi64(_mm256_packs_epi32(a.negative, b.negative), 0xD8);
    const __m256i zero = _mm256_cmpeq_epi16(magnitudes, _mm256_setzero_si256());
    const __m256i sign = _mm256_andnot_si256(zero, _mm256_and_si256(negative, sign_bit));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scanned + p), _mm256_or_si256(magnitudes, sign));
  }
  scanned[0] = 0;
}

DV_TARGET_END
