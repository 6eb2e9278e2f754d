// Weighting and scan of a block's transform output: weighted magnitudes
// rounded to nearest, sign-magnitude, placed in scan order.
#pragma once

#include <cstdint>

#include "dv/encode/encode_transform.h"

// Weighted magnitudes below kDVWeightFirstLevel are 0 (where the segment
// budget binds, the rate control's coarser steps drop the small ones
// anyway); it is the float below 0.5, which plus 0.5 rounds to 1 in single
// precision as a rounding add would. Above it, the weighting's offset is
// added and the sum truncated: to nearest in DVCPRO HD; in 25 and 50 Mb/s
// from 0.45 past the integer part, which brings smooth, synthetic and noisy
// pictures 0.01-0.05 dB closer to their source as decoded. A lower first
// threshold costs smooth pictures, and the SD offset costs HD on every content.
inline constexpr float kDVWeightFirstLevel = 0.5f - 0x1p-25f;
inline constexpr float kDVWeightRoundingSD = 0.55f;
inline constexpr float kDVWeightRoundingHD = 0.5f;

// A weighting in scan order: for scan position p, the transform index it
// takes its value from and that value's scale. The 2-4-8 weighting scans in
// 2-4-8 order, every other in 8-8 order.
struct DVScanWeighting {
  alignas(32) float scale[64];
  float rounding;
  alignas(32) int32_t source[64];
  // The same source indices as 16 bits, and the scales in transform order.
  alignas(64) uint16_t source16[64];
  alignas(64) float transform_scale[64];
};
const DVScanWeighting& dv_scan_weighting(DVWeighting which);

// Weighted coefficients of a transform output `x` (transform order) in scan
// order; position 0 is 0 (the DC codes apart). The SSE2 build weights in
// transform order and then reorders; the AVX2 build (only where the
// processor has it) gathers in scan order and weights there. Bit-identical.
void dv_weight_scan_sse2(int16_t* scanned, const float* x, DVWeighting which);
void dv_weight_scan_avx2(int16_t* scanned, const float* x, DVWeighting which);
// AVX-512 (F, BW, VL): permutes in place of the gathers; bit-identical too.
void dv_weight_scan_avx512(int16_t* scanned, const float* x, DVWeighting which);
bool dv_weight_scan_has_avx512();
