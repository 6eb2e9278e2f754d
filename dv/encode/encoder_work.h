// Work records of the encoder: one compressed macroblock while its segment is
// transformed, quantised, rate-controlled and packed.
//
// Coefficients are kept in scan order as sign-magnitude 16-bit values (sign
// in bit 15, magnitude below); position 0 is 0 and the DC value lives in the
// block record. Quantisation shifts the magnitude; the VLC coder sends at most
// amplitude 255.
#pragma once

#include <cstdint>

inline constexpr int kDVEncodeMaxBlocks = 8;
inline constexpr int kDVMaxStepIndices = 31;
inline constexpr int kDVSegmentMacroblockCount = 5;
inline constexpr uint16_t kDVCoefficientSign = 0x8000;
inline constexpr uint16_t kDVCoefficientMagnitude = 0x7FFF;

struct DVEncodeBlock {
  // Quantised; only the listed positions count (an empty block leaves the
  // others as they were).
  alignas(16) int16_t coefficients[64];
  alignas(16) int16_t unquantised[64];   // weighted, as the transform left them
  // Ascending scan positions (1-63) of the non-zero coefficients, ended by 0.
  uint8_t positions[64];
  // The block's bits at each quantiser step index as the rate control
  // counts them (0: not counted yet); 13 indices at 25 and 50 Mb/s, 31 on
  // DVCPRO HD.
  uint16_t bits_at_step[kDVMaxStepIndices];
  // Largest weighted AC magnitude: at a step that quantises it to 0, the
  // block codes only its end of block.
  uint16_t peak;
  // The summed low 10 bits of the AC magnitudes (held at 32767), from which
  // the activity follows.
  uint16_t ac_sum;
  int16_t dc;     // 9-bit DC value
  uint8_t mode;   // 0 = 8-8, 1 = 2-4-8
  uint8_t klass;  // 0-3
  uint16_t bits;  // AC codes and end of block
};

struct DVEncodeMacroblock {
  DVEncodeBlock blocks[kDVEncodeMaxBlocks];
  int block_count = 6;
  int activity = 0;
  int bits = 0;  // sum of the blocks' bits
  uint8_t qno = 0;
  uint8_t sta = 0;
};

// Quantised magnitudes of a block's weighted coefficients at a step index
// and the mask of the non-zero ones.
using DVMagnitudeQuantizer = uint64_t (*)(const int16_t* weighted, int step_index, uint16_t* magnitudes);
// Bits of a block's weighted coefficients quantised at a step index.
using DVStepCounter = int (*)(const int16_t* weighted, int step_index);
// Sets a block's coefficients and position list from its weighted
// coefficients quantised at a step index.
using DVBlockQuantizer = void (*)(DVEncodeBlock& block, int step_index);

// The five macroblocks of one video segment.
using DVEncodeSegment = DVEncodeMacroblock[kDVSegmentMacroblockCount];

constexpr uint16_t dv_coefficient_magnitude(int16_t c) {
  return static_cast<uint16_t>(c) & kDVCoefficientMagnitude;
}
constexpr bool dv_coefficient_negative(int16_t c) {
  return (static_cast<uint16_t>(c) & kDVCoefficientSign) != 0;
}
constexpr int16_t dv_make_coefficient(bool negative, uint16_t magnitude) {
  return static_cast<int16_t>((negative ? kDVCoefficientSign : 0) | magnitude);
}
