// DVCPRO HD stages of the encoder: the transform of an eight-block
// macroblock (1080-line macroblocks coded as frame or field macroblocks) and
// the quantiser choice of a segment.
//
// A DVCPRO HD quantiser step is one of 31 values (1 to 112, kDVHDRowShift);
// each macroblock takes one step for all its blocks, sent as the class of
// every block and the macroblock's QNO.
#pragma once

#include <cstdint>

#include "dv/core/converters.h"
#include "dv/encode/encoder_work.h"
#include "dv/core/tables.h"

// AC and end-of-block bits of a segment: five macroblocks of six 80-bit and
// two 64-bit block areas, less their 12-bit headers.
inline constexpr int kDVSegmentBudgetHD = 5 * (6 * (80 - 12) + 2 * (64 - 12));
inline constexpr int kDVHDStepCount = 31;

// Field macroblocks: the vertical activity between the lines of one field
// must be below this fraction (in 1/16) of the activity between adjacent
// lines, and below it by at least the margin (nearly flat macroblocks stay
// frame macroblocks).
inline constexpr int kDVFieldActivityRatio16 = 12;
inline constexpr int kDVFieldActivityMargin = 512;

// Regroups a 16-line macroblock from frame order into fields: the upper
// block of each column pair (Y0/Y2, Y1/Y3, Cr0/Cr1, Cb0/Cb1) receives the
// even lines, the lower one the odd lines. Chroma goes with luma, as the
// decoder interleaves all four pairs.
void dv_split_hd_fields(DVMacroblock& samples);

// True when the 16 luma lines of the macroblock read better as two fields.
bool dv_hd_prefers_fields(const DVMacroblock& samples);

// 720-line macroblocks: frame coded.
void dv_encode_transform_hd720(DVEncodeMacroblock& mb, DVMacroblock& samples, uint32_t y);
// 1080-line macroblocks: field coded where the fields differ; the 32 x 8
// bottom row (y = 1072) always frame coded.
void dv_encode_transform_hd1080(DVEncodeMacroblock& mb, DVMacroblock& samples, uint32_t y);

// The step of each index: row x 2^selector.
constexpr int dv_hd_step_of(int index) { return kDVHDRowShift[index].row << kDVHDRowShift[index].selector; }

// Per step index the rounding offset and the 16-bit multiplier of the
// division q = ((2 m + offset) x multiplier) >> 16, and the smallest
// magnitude that quantises to non-zero. Magnitudes round up from about 0.65
// past the integer (0.5 at steps 1-3): the bits that saves buy finer steps,
// which lose less.
struct DVHDStepMultipliers {
  uint16_t offset[kDVHDStepCount];
  uint16_t value[kDVHDStepCount];
  uint16_t first_nonzero[kDVHDStepCount];
  constexpr DVHDStepMultipliers() : offset{}, value{}, first_nonzero{} {
    for (int i = 0; i < kDVHDStepCount; ++i) {
      const int step = dv_hd_step_of(i);
      offset[i] = static_cast<uint16_t>(step - step * 3 / 10);
      value[i] = static_cast<uint16_t>(65536 / (2 * step) + 1);
      int m = 0;
      while (((2 * m + offset[i]) * value[i]) >> 16 == 0) ++m;
      first_nonzero[i] = static_cast<uint16_t>(m);
    }
  }
};
inline constexpr DVHDStepMultipliers kDVHDStepMultipliers;

// The class and QNO pair the encoder sends for a step index (0-30).
struct DVHDQuantiser {
  uint8_t klass;
  uint8_t qno;
};
DVHDQuantiser dv_hd_quantiser(int step_index);

// Quantised magnitudes of weighted coefficients at a step index, rounded to
// nearest; returns the mask of the non-zero positions (position 0 excluded).
uint64_t dv_quantize_magnitudes_hd(const int16_t* weighted, int step_index, uint16_t* magnitudes);
// Bits of weighted coefficients at a step index (as dv_count_at_step), SSE2
// and plain or AVX-512 (only where dv_count_has_avx512).
int dv_count_at_step_hd(const int16_t* weighted, int step_index);
int dv_count_at_step_hd_avx512(const int16_t* weighted, int step_index);
// A block's coefficients and position list at a step index (as
// dv_quantize_block_at_step), SSE2 or AVX-512.
void dv_quantize_block_at_step_hd(DVEncodeBlock& block, int step_index);
void dv_quantize_block_at_step_hd_avx512(DVEncodeBlock& block, int step_index);
// The smallest magnitude that quantises to non-zero at a step index.
constexpr int dv_hd_first_nonzero(int step_index) { return kDVHDStepMultipliers.first_nonzero[step_index]; }

// Chooses each macroblock's step so that the segment fits its budget,
// quantises every block and sets classes and QNOs; a segment that does not
// fit at the coarsest step loses its last coefficients.
void dv_code_segment_hd(DVEncodeSegment& segment);
