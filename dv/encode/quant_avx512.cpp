// The 25 and 50 Mb/s quantisation with AVX-512 (F, BW, VBMI, VBMI2): the
// position list of a quantised block (the non-zero positions compressed to
// the front in one step, the zeros after them ending the list; no branch per
// coefficient), and the area quantiser, 32 magnitudes a step, kept in
// registers for the step trials' bit count or the block's coefficients.
#include <immintrin.h>

#include "dv/encode/quant.h"
#include "dv/core/simd_target.h"

DV_TARGET_BEGIN("avx512f,avx512bw,avx512vbmi,avx512vbmi2")
DV_UNDEFINED_VECTOR_WARNINGS_OFF

#include "dv/encode/quantized_avx512.h"
#include "dv/encode/vlc_count_avx512.h"

void dv_list_positions_avx512(uint8_t* positions, uint64_t nonzero) {
  // At most 63 positions (not 0): byte 63 is always an end.
  const __m512i listed =
      _mm512_maskz_compress_epi8(nonzero & ~uint64_t{1}, _mm512_load_si512(dv_quantized::kPositionLanes.index));
  _mm512_storeu_si512(positions, listed);
}

namespace {

// Positions i to i + 31 quantised at a step index, as dv_quantize_magnitudes.
__m512i quantize32(const int16_t* weighted, int step_index, int i) {
  const __m512i magnitude_mask = _mm512_set1_epi16(static_cast<int16_t>(kDVCoefficientMagnitude));
  const __m512i c = _mm512_loadu_si512(weighted + i);
  const __m512i m = _mm512_load_si512(kDVAreaQuantisers.multiplier[step_index] + i);
  const __m512i r = _mm512_load_si512(kDVAreaQuantisers.rounding[step_index] + i);
  const __m512i magnitude = _mm512_min_epi16(_mm512_and_si512(c, magnitude_mask), _mm512_set1_epi16(0x3FFF));
  const __m512i shifted = _mm512_mulhi_epu16(_mm512_slli_epi16(_mm512_add_epi16(magnitude, r), 1), m);
  return _mm512_min_epi16(shifted, _mm512_set1_epi16(kDVMaxAmplitude));
}

uint64_t nonzero_of(__m512i low, __m512i high) {
  return uint64_t{_mm512_test_epi16_mask(low, low)} | uint64_t{_mm512_test_epi16_mask(high, high)} << 32;
}

}  // namespace

void dv_quantize_block_at_step_avx512(DVEncodeBlock& block, int step_index) {
  const __m512i low = quantize32(block.unquantised, step_index, 0);
  const __m512i high = quantize32(block.unquantised, step_index, 32);
  dv_quantized::store_quantized(block, low, high, nonzero_of(low, high));
}

int dv_count_at_step_avx512(const int16_t* weighted, int step_index) {
  const __m512i low = quantize32(weighted, step_index, 0), high = quantize32(weighted, step_index, 32);
  return dv_vlc_count::count_bits(low, high, nonzero_of(low, high) & ~uint64_t{1});
}

bool dv_list_positions_has_avx512() {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
  return available;
}

DV_UNDEFINED_VECTOR_WARNINGS_ON
DV_TARGET_END
