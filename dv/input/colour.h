// Fixed-point colour arithmetic of the encoder's input converters.
//
// Every rule works on 8-bit samples with the rounding of 16-bit lanes and
// high-half multiplies, so that a scalar and a vector kernel give the same
// bytes. No intermediate of these rules leaves the signed 16-bit range for
// 8-bit inputs; they are computed in int so the compiler may widen freely.
#pragma once

#include <array>
#include <cstdint>

// Entries of an RGB coefficient table.
enum DVRGBCoefficient : int {
  kDVCoeffGreen = 0,         // applied to G << 7
  kDVCoeffRed = 1,           // applied to R << 6
  kDVCoeffBlue = 2,          // applied to B << 6
  kDVCoeffLumaScale = 3,     // full range only
  kDVCoeffLumaRound = 4,
  kDVCoeffCrScale = 5,
  kDVCoeffCbScale = 6,
  kDVCoeffChromaRound = 7,
};

using DVRGBCoefficients = std::array<int16_t, 8>;

// Full-range RGB (0..255) to video levels.
inline constexpr DVRGBCoefficients kDVRGBCoefficientsFull = {19237, 19597, 7471, 28142,
                                                            528,   20530, 16244, 4112};
// Studio-range RGB (16..235): luma is not rescaled.
inline constexpr DVRGBCoefficients kDVRGBCoefficientsStudio = {19237, 19597, 7471, 32767,
                                                              32,    23906, 18914, 4112};

// High half of the signed 32-bit product of two 16-bit values: floor(a*b / 65536).
constexpr int dv_high_half(int a, int b) { return (a * b) >> 16; }

// Saturating pack of a 16-bit lane to an unsigned byte.
constexpr uint8_t dv_sat8(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Clamp to video levels: luma 16..235, chroma 16..240.
constexpr uint8_t dv_clamp_luma(uint8_t v) { return v < 16 ? 16 : (v > 235 ? 235 : v); }
constexpr uint8_t dv_clamp_chroma(uint8_t v) { return v < 16 ? 16 : (v > 240 ? 240 : v); }

// Compositing over black by alpha a: floor((a * (v - black) + k) / 256), as
// the kernels compute it with a 16-bit product and an unsigned shift.
constexpr uint8_t dv_composite(uint8_t a, uint8_t v, int black, int k) {
  return static_cast<uint8_t>(static_cast<uint16_t>(a * (v - black) + k) >> 8);
}
// Video-level chroma (black is 128).
constexpr uint8_t dv_composite_chroma(uint8_t a, uint8_t v) { return dv_composite(a, v, 128, 32896); }
// Video-level luma and studio-range RGB (black is 16).
constexpr uint8_t dv_composite_studio(uint8_t a, uint8_t v) { return dv_composite(a, v, 16, 4336); }
// Full-range RGB (black is 0; the rounding term 256 lifts every value by one
// step except at full opacity).
constexpr uint8_t dv_composite_full(uint8_t a, uint8_t v) { return dv_composite(a, v, 0, 256); }

// Luma sum S (luma times 64) of one RGB pixel, 0..16320.
constexpr int dv_rgb_luma_sum(int b, int g, int r) {
  return dv_high_half(g << 7, kDVRGBCoefficientsFull[kDVCoeffGreen]) +
         dv_high_half(r << 6, kDVRGBCoefficientsFull[kDVCoeffRed]) +
         dv_high_half(b << 6, kDVRGBCoefficientsFull[kDVCoeffBlue]);
}

// Y' of a luma sum: scaled into 16..235 for full range, taken as it is for studio range.
template <bool kStudio>
constexpr uint8_t dv_rgb_luma(int s) {
  if constexpr (kStudio) {
    return dv_sat8((s + kDVRGBCoefficientsStudio[kDVCoeffLumaRound]) >> 6);
  } else {
    return dv_sat8((dv_high_half(s, kDVRGBCoefficientsFull[kDVCoeffLumaScale]) +
                    kDVRGBCoefficientsFull[kDVCoeffLumaRound]) >> 5);
  }
}

// Cb or Cr from a colour difference that is the sum of 2^n per-pixel
// differences (n = 0: one pixel; n = 1: a pixel pair or its four-pixel
// equivalent). One rounding, after the scaling.
template <int kSummedPixelsLog2>
constexpr uint8_t dv_rgb_chroma(int difference, int scale) {
  constexpr int round = kDVRGBCoefficientsFull[kDVCoeffChromaRound] << kSummedPixelsLog2;
  return dv_sat8((dv_high_half(difference, scale) + round) >> (5 + kSummedPixelsLog2));
}

template <bool kStudio>
inline constexpr const DVRGBCoefficients& kDVRGBCoefficientsOf =
    kStudio ? kDVRGBCoefficientsStudio : kDVRGBCoefficientsFull;

// Per-pixel conversion of one RGB pixel, as every kernel's single-pixel case.
struct DVYCbCr {
  uint8_t y, cb, cr;
};

template <bool kStudio>
constexpr DVYCbCr dv_rgb_to_ycbcr(int b, int g, int r) {
  const int s = dv_rgb_luma_sum(b, g, r);
  const DVRGBCoefficients& k = kDVRGBCoefficientsOf<kStudio>;
  return {dv_rgb_luma<kStudio>(s), dv_rgb_chroma<0>((b << 6) - s, k[kDVCoeffCbScale]),
          dv_rgb_chroma<0>((r << 6) - s, k[kDVCoeffCrScale])};
}
