// Block classes, QNO choice and quantisation of a 25 or 50 Mb/s segment.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "dv/encode/encoder_work.h"
#include "dv/core/tables.h"
#include "dv/encode/vlc_encode.h"

// Offsets added to a weighted magnitude before its area shift, by shift.
// The weighted magnitudes are rounded already, so a shift by 1 needs none;
// above, about 3/8 of the step keeps the coefficients that truncation would
// drop a level, where full rounding costs more bits than it gains (noisy
// pictures: 0.9 to 1.7 dB at 25 and 50 Mb/s over truncation).
inline constexpr uint16_t kDVShiftRounding[6] = {0, 0, 1, 3, 6, 12};

// The smallest magnitude that any area of a quantiser step index keeps
// (below it, every magnitude shifts to 0): (m + rounding) >> shift is 0
// below 2^shift - rounding, and area 0 has the step's smallest shift.
constexpr int dv_first_nonzero(int step_index) {
  const int shift = kDVAreaShifts[step_index][0];
  return (1 << shift) - kDVShiftRounding[shift];
}

// Per quantiser step index and scan position: 2^(15 - shift), as the high
// half of (2 x magnitude) x 2^(15 - shift) is the magnitude shifted right,
// and the rounding offset of the shift; and dv_first_nonzero by step index.
struct DVAreaQuantisers {
  alignas(64) uint16_t multiplier[13][64];
  alignas(64) uint16_t rounding[13][64];
  uint16_t first_nonzero[13];
};
extern const DVAreaQuantisers kDVAreaQuantisers;

// Luma class limits on the largest AC magnitude (classes 0 and 1 with the
// single-pass table only); above the class 2 limit, amplitudes would pass
// the code table at the finest steps of classes 0-2.
inline constexpr int kDVClass0Limit = 23;
inline constexpr int kDVClass1Limit = 35;
inline constexpr int kDVClass2Limit = 255;
// Macroblocks whose activity is at most this count as flat.
inline constexpr int kDVFlatActivity = 254;

// Classifies every block by its peak (luma class 2 or 3, chroma 3; graded
// classes with kDVFlagSinglePass) and picks each macroblock's QNO from its
// activity and the number of flat macroblocks in the segment (the
// single-pass table with kDVFlagSinglePass); readies the blocks for the rate
// control's counts.
void dv_classify_sd(DVEncodeSegment& segment, uint32_t flags);

// Quantises every block at its macroblock's QNO, builds the position lists
// and counts the bits; returns the segment's bits.
int dv_quantize_segment(DVEncodeSegment& segment);

// QNO for an activity, given the segment's flat-macroblock count (0-5).
uint8_t dv_choose_qno(int activity, int flat_count, bool single_pass);

// Magnitudes of the weighted coefficients plus the rounding offset, shifted
// by the area shifts of a quantiser step index (kDVAreaShifts) and limited
// to the largest amplitude a code can carry; returns the mask of the
// positions (bit p for position p) whose result is not 0.
//
// Inline: the rate control quantises every block at several steps.
inline uint64_t dv_quantize_magnitudes(const int16_t* weighted, int step_index, uint16_t* magnitudes) {
  const uint16_t* multipliers = kDVAreaQuantisers.multiplier[step_index];
  const uint16_t* rounding = kDVAreaQuantisers.rounding[step_index];
  const __m128i magnitude_mask = _mm_set1_epi16(static_cast<int16_t>(kDVCoefficientMagnitude));
  // Larger magnitudes end at the largest amplitude anyway; the limit keeps
  // 2 x (magnitude + offset) within 16 bits.
  const __m128i largest_magnitude = _mm_set1_epi16(0x3FFF);
  const __m128i max_amplitude = _mm_set1_epi16(kDVMaxAmplitude);
  uint64_t nonzero = 0;
  for (int i = 0; i < 64; i += 16) {
    __m128i limited[2];
    for (int j = 0; j < 2; ++j) {
      const int k = i + 8 * j;
      const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(weighted + k));
      const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(multipliers + k));
      const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(rounding + k));
      const __m128i magnitude = _mm_min_epi16(_mm_and_si128(c, magnitude_mask), largest_magnitude);
      const __m128i shifted = _mm_mulhi_epu16(_mm_slli_epi16(_mm_add_epi16(magnitude, r), 1), m);
      // The code table ends at amplitude 255.
      limited[j] = _mm_min_epi16(shifted, max_amplitude);
      _mm_store_si128(reinterpret_cast<__m128i*>(magnitudes + k), limited[j]);
    }
    // 0-255 packs to bytes unchanged: one mask for sixteen positions.
    const __m128i bytes = _mm_packus_epi16(limited[0], limited[1]);
    const auto zero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    nonzero |= uint64_t{~zero & 0xFFFF} << i;
  }
  return nonzero;
}

// Bits of a block's weighted coefficients quantised at a step index, in one
// pass: SSE2 quantiser and plain count, or both with AVX-512 (F, BW, VBMI,
// VBMI2; only where dv_count_has_avx512), the magnitudes kept in registers.
int dv_count_at_step(const int16_t* weighted, int step_index);
int dv_count_at_step_avx512(const int16_t* weighted, int step_index);
DVStepCounter dv_area_counter();

// Quantises the block's weighted coefficients with the area shifts of its
// class at `qno` and builds its position list.
void dv_quantize_block(DVEncodeBlock& block, int qno);
// The same at a step index: SSE2 and plain list, or AVX-512 (only where
// dv_count_has_avx512) with the magnitudes kept in registers.
void dv_quantize_block_at_step(DVEncodeBlock& block, int step_index);
void dv_quantize_block_at_step_avx512(DVEncodeBlock& block, int step_index);

// Sets the block's coefficients from quantised magnitudes (aligned, 64) with
// the signs of its weighted coefficients, and its position list from the
// mask of the non-zero magnitudes.
void dv_set_quantized(DVEncodeBlock& block, const uint16_t* magnitudes, uint64_t nonzero);

// A block whose every coefficient quantises to 0: only its end of block.
void dv_clear_quantized(DVEncodeBlock& block);

// Ascending non-zero positions of a block (bit p of `nonzero`; position 0
// left out) followed by 0, into its 64-byte position list.
void dv_list_positions(uint8_t* positions, uint64_t nonzero);
// The same with AVX-512 (F, BW, VBMI, VBMI2), only where the processor has it; it
// writes all 64 bytes.
void dv_list_positions_avx512(uint8_t* positions, uint64_t nonzero);
bool dv_list_positions_has_avx512();
