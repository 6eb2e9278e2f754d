// The AVX-512 bit count of a quantised block held in two registers (32
// magnitudes of at most 255 each, in 16-bit lanes): the non-zero positions
// and magnitudes compressed to the front, turned into distances from the
// position before and amplitudes, and their code lengths looked up and
// summed in registers, all codes at once. Include it inside a
// target region with AVX-512 F, BW, VBMI and VBMI2; the functions have
// internal linkage, so each including file keeps its own build.
#pragma once

#include <immintrin.h>

#include "dv/encode/vlc_encode.h"

namespace dv_vlc_count {
namespace {

struct ByteLanes {
  alignas(64) uint8_t position[64];  // lane i holds i
  alignas(64) uint8_t previous[64];  // lane i takes lane i - 1
};

constexpr ByteLanes make_byte_lanes() {
  ByteLanes lanes{};
  for (int i = 0; i < 64; ++i) {
    lanes.position[i] = static_cast<uint8_t>(i);
    lanes.previous[i] = static_cast<uint8_t>(i == 0 ? 0 : i - 1);
  }
  return lanes;
}
constexpr ByteLanes kByteLanes = make_byte_lanes();

// A block of one or two codes counts faster one code at a time; from three
// on, the lengths in registers win.
constexpr int kVectorCountFrom = 3;

// Summed lengths of the `live` codes given by distance and amplitude (one a
// byte lane), looked up in registers from the length parts.
inline int sum_lengths(__m512i distance, __m512i amplitude, __mmask64 live) {
  const DVCodeLengthParts& parts = kDVCodeLengthParts;
  const __m512i split = _mm512_add_epi8(
      _mm512_permutexvar_epi8(distance, _mm512_load_si512(parts.run)),
      _mm512_permutexvar_epi8(_mm512_min_epu8(amplitude, _mm512_set1_epi8(63)), _mm512_load_si512(parts.amplitude)));
  const __mmask64 joined_lanes =
      _mm512_cmple_epu8_mask(_mm512_sub_epi8(distance, _mm512_set1_epi8(kDVJoinedFirstDistance)),
                             _mm512_set1_epi8(kDVJoinedLastDistance - kDVJoinedFirstDistance)) &
      _mm512_cmple_epu8_mask(amplitude, _mm512_set1_epi8(kDVJoinedAmplitudes));
  // Joined indices reach 237: bit 7 picks the table's second half.
  const __m512i index = _mm512_add_epi8(_mm512_permutexvar_epi8(distance, _mm512_load_si512(parts.row_start)),
                                        _mm512_sub_epi8(amplitude, _mm512_set1_epi8(1)));
  const __m512i joined = _mm512_mask_blend_epi8(
      _mm512_movepi8_mask(index),
      _mm512_permutex2var_epi8(_mm512_load_si512(parts.joined), index, _mm512_load_si512(parts.joined + 64)),
      _mm512_permutex2var_epi8(_mm512_load_si512(parts.joined + 128), index, _mm512_load_si512(parts.joined + 192)));
  const __m512i lengths = _mm512_maskz_mov_epi8(live, _mm512_mask_blend_epi8(joined_lanes, split, joined));
  return static_cast<int>(_mm512_reduce_add_epi64(_mm512_sad_epu8(lengths, _mm512_setzero_si512())));
}

// Bits of the block whose magnitudes are `low` (positions 0-31) and `high`
// (32-63); `nonzero` marks the non-zero ones, position 0 excluded.
inline int count_bits(__m512i low, __m512i high, uint64_t nonzero) {
  const int count = __builtin_popcountll(nonzero);  // at most 63
  if (count < kVectorCountFrom) {
    alignas(64) uint16_t magnitudes[64];
    _mm512_store_si512(magnitudes, low);
    _mm512_store_si512(magnitudes + 32, high);
    return dv_count_magnitude_bits(magnitudes, nonzero);
  }
  const __mmask64 live = (uint64_t{1} << count) - 1;
  const __m512i bytes =
      _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi16_epi8(low)), _mm512_cvtepi16_epi8(high), 1);
  const __m512i positions = _mm512_maskz_compress_epi8(nonzero, _mm512_load_si512(kByteLanes.position));
  // The first code's distance counts from position 0; past the codes, index 0
  // (distance 0) has length 0.
  const __m512i previous =
      _mm512_maskz_permutexvar_epi8(~uint64_t{1}, _mm512_load_si512(kByteLanes.previous), positions);
  const __m512i distance = _mm512_maskz_sub_epi8(live, positions, previous);
  const __m512i amplitude = _mm512_maskz_compress_epi8(nonzero, bytes);
  return kDVEndOfBlockLength + sum_lengths(distance, amplitude, live);
}

}  // namespace
}  // namespace dv_vlc_count
