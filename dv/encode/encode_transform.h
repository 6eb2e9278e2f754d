// Forward transform stage: DCT mode decision, weighted transform and scan
// of every block of a fetched macroblock.
#pragma once

#include <cstdint>

#include "dv/core/converters.h"
#include "dv/encode/encoder_work.h"

// Blocks whose field difference reaches this are coded in 2-4-8 mode.
inline constexpr int kDVFieldDifferenceLimit = 1200;

// Sum over the row pairs (0,1), (2,3), (4,5), (6,7) of the absolute sample
// differences: how much the two fields of a block differ.
int dv_field_difference(const uint8_t* block);

// 25 Mb/s (types 0, 2, 3): all six blocks.
void dv_encode_transform_sd(DVEncodeMacroblock& mb, const DVMacroblock& samples);
// 50 Mb/s (types 4, 5): blocks 1 and 3 carry no picture and code empty.
void dv_encode_transform_dv50(DVEncodeMacroblock& mb, const DVMacroblock& samples);

// The weighting tables of the transform stage.
enum DVWeighting : int {
  kDVWeightingSD88,
  kDVWeightingSD248,
  kDVWeightingHD720Luma,
  kDVWeightingHD720Chroma,
  kDVWeightingHD1080Luma,
  kDVWeightingHD1080Chroma,
  kDVWeightingCount,
};

// The blocks of a macroblock in the mask `blocks` (bit b: block b) through
// the transform of their mode (already set) and the weighting given for
// each (which[b]): weighted coefficients in scan order, the DC and the
// statistics; mode and class are left alone. Two blocks of one mode go
// together where the processor has AVX-512.
void dv_encode_blocks(DVEncodeMacroblock& mb, const DVMacroblock& samples, const DVWeighting* which, uint32_t blocks);

// DC value from the sum S of the level-shifted samples: S / 32 = 2 x mean -
// 256, rounded to nearest (rounding down lowers smooth pictures by a
// fraction of a level, which costs them 0.2 dB).
constexpr int16_t dv_dc_value(int32_t sum) { return static_cast<int16_t>((sum + 16) >> 5); }

// Sets the block's peak and ac_sum from its weighted coefficients.
void dv_measure_block(DVEncodeBlock& block);

// One block through the 8-8 or the 2-4-8 transform, the given weighting and
// scan, the DC and dv_measure_block; the mode is left alone.
using DVBlockTransform = void (*)(DVEncodeBlock& block, const uint8_t* samples, bool field_mode,
                                  DVWeighting which);
// The stages one after the other, each in the fastest form the processor has.
void dv_transform_block_in_steps(DVEncodeBlock& block, const uint8_t* samples, bool field_mode, DVWeighting which);
// AVX-512 (F, BW, VL) with the stages fused: the transform output stays in
// registers, is weighted in transform order and scanned as 16-bit values.
// Bit-identical to the steps.
void dv_transform_block_avx512(DVEncodeBlock& block, const uint8_t* samples, bool field_mode, DVWeighting which);
// Two blocks of one mode at once, each with its own weighting, AVX-512 (F,
// BW, VL): what dv_transform_block_avx512 gives for each, bit for bit.
void dv_transform_block_pair_avx512(DVEncodeBlock& first, const uint8_t* first_samples, DVWeighting first_weighting,
                                    DVEncodeBlock& second, const uint8_t* second_samples,
                                    DVWeighting second_weighting, bool field_mode);
bool dv_transform_block_has_avx512();
// The statistics alone as the fused stage measures them.
void dv_measure_block_avx512(DVEncodeBlock& block);
