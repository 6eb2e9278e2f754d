// The quantised block from magnitudes held in two AVX-512 registers: the
// signs of its weighted coefficients put back where the magnitude is not 0,
// and its position list compressed from the mask, as dv_set_quantized does.
// Include it inside a target region with AVX-512 F, BW and VBMI2; internal
// linkage, so each including file keeps its own build.
#pragma once

#include <immintrin.h>

#include "dv/encode/encoder_work.h"

namespace dv_quantized {
namespace {

struct PositionLanes {
  alignas(64) uint8_t index[64];
};

constexpr PositionLanes make_position_lanes() {
  PositionLanes lanes{};
  for (int i = 0; i < 64; ++i) lanes.index[i] = static_cast<uint8_t>(i);
  return lanes;
}
constexpr PositionLanes kPositionLanes = make_position_lanes();

// `low` and `high`: the magnitudes of positions 0-31 and 32-63; `nonzero`:
// the non-zero ones (position 0 never listed).
inline void store_quantized(DVEncodeBlock& block, __m512i low, __m512i high, uint64_t nonzero) {
  const __m512i sign = _mm512_set1_epi16(static_cast<int16_t>(kDVCoefficientSign));
  const __m512i weighted_low = _mm512_loadu_si512(block.unquantised);
  const __m512i weighted_high = _mm512_loadu_si512(block.unquantised + 32);
  const auto nonzero_low = static_cast<__mmask32>(nonzero), nonzero_high = static_cast<__mmask32>(nonzero >> 32);
  _mm512_storeu_si512(block.coefficients,
                      _mm512_mask_mov_epi16(low, nonzero_low, _mm512_or_si512(low, _mm512_and_si512(weighted_low, sign))));
  _mm512_storeu_si512(block.coefficients + 32,
                      _mm512_mask_mov_epi16(high, nonzero_high, _mm512_or_si512(high, _mm512_and_si512(weighted_high, sign))));
  // At most 63 positions (not 0): byte 63 is always an end.
  _mm512_storeu_si512(block.positions,
                      _mm512_maskz_compress_epi8(nonzero & ~uint64_t{1}, _mm512_load_si512(kPositionLanes.index)));
}

}  // namespace
}  // namespace dv_quantized
