// The AVX-512 bit count of a quantised block held in two registers (32
// magnitudes of at most 255 each, in 16-bit lanes): the non-zero positions
// and magnitudes compressed to the front and turned into code-table indices
// (distance from the position before, amplitude) all at once, leaving one
// table load per code and a branch per eight codes. Include it inside a
// target region with AVX-512 F, BW, VBMI and VBMI2; the functions have
// internal linkage, so each including file keeps its own build.
#pragma once

#include <immintrin.h>

#include "dv/core/vlc_encode.h"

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

// Sparse blocks count faster one code at a time than through the set-up.
constexpr int kVectorCountFrom = 8;

// Code-table indices (distance x 256 + amplitude) of 32 codes.
inline __m512i table_indices(__m256i distance, __m256i amplitude) {
  return _mm512_or_si512(_mm512_slli_epi16(_mm512_cvtepu8_epi16(distance), 8), _mm512_cvtepu8_epi16(amplitude));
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
  alignas(64) uint16_t index[64];
  _mm512_store_si512(index, table_indices(_mm512_castsi512_si256(distance), _mm512_castsi512_si256(amplitude)));
  _mm512_store_si512(index + 32,
                     table_indices(_mm512_extracti64x4_epi64(distance, 1), _mm512_extracti64x4_epi64(amplitude, 1)));
  const uint8_t* lengths = &kDVCodeLengths.bits[0][0];
  int bits = kDVEndOfBlockLength;
  for (int i = 0; i < count; i += 8) {
    bits += lengths[index[i]] + lengths[index[i + 1]] + lengths[index[i + 2]] + lengths[index[i + 3]] +
            lengths[index[i + 4]] + lengths[index[i + 5]] + lengths[index[i + 6]] + lengths[index[i + 7]];
  }
  return bits;
}

}  // namespace
}  // namespace dv_vlc_count
