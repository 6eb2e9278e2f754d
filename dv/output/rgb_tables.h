// Colour tables of the RGB output converters: the fixed-point coefficient
// sets of the 24- and 32-bit formats and the lookup table of the 16-bit
// formats. Both realise the BT.601 equations for 8-bit studio-range Y'CbCr:
//   R = 1.16438 (Y - 16) + 1.59612 (Cr - 128)
//   G = 1.16438 (Y - 16) - 0.39176 (Cb - 128) - 0.81297 (Cr - 128)
//   B = 1.16438 (Y - 16) + 2.01737 (Cb - 128)
// (studio range keeps Y unscaled and scales the colour terms by 219/255).
#pragma once

#include <array>
#include <cstdint>

// One coefficient set; each value is applied as the high half of a 16 x 16
// product with a sample difference times 128.
struct DVRGBOutputCoefficients {
  int16_t luma_round;  // black level 16, also half a step of the 5-fraction-bit result
  int16_t luma_gain;   // 255/219 x 16384 (full range only; studio luma is 32 Y + 16)
  int16_t red_cr;      // x 16384
  int16_t green_cr;    // x 32768
  int16_t blue_cb;     // x 8192
  int16_t green_cb;    // x 32768
};

enum DVRGBRange : int { kDVRGBFullRange = 0, kDVRGBStudioRange = 1 };

inline constexpr DVRGBOutputCoefficients kDVRGBCoefficients[2] = {
    {16, 19079, 26150, -26639, 16525, 12836},  // full range: Y 16..235 -> 0..255
    {16, 0, 22458, -22878, 14192, 11025},      // studio range: Y 16..235 stays 16..235
};

// One lookup entry: the B, G and R parts of a sample in 1/64 of an 8-bit
// level, and a fourth part that is always 0.
struct DVRGBLookupEntry {
  int16_t b, g, r, zero;
};

// Three sections of 256 entries, by Y, by Cb and by Cr. A pixel is the sum
// of its three entries, shifted right by 6 and limited to 0..255. Full range
// only; about half a level of rounding is folded into the luma section.
struct DVRGBLookup {
  std::array<DVRGBLookupEntry, 256> luma, cb, cr;
};

extern const DVRGBLookup kDVRGBLookup;
