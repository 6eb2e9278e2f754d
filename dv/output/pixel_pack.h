// Packing of luma and chroma runs into the formats with a whole pixel per
// sample position: VUYA 4:4:4 with alpha, 24- and 32-bit B,G,R in full and
// studio range, and dithered 16-bit 5-5-5 and 5-6-5 RGB. DVPackPixels gives
// them the packer interface of the packed 4:2:2 packers (packed422_pack.h),
// so every store path, the 4:1:1 passes and the HD line pass serve them.
//
// A pixel type converts one pixel: put(out, y, cb, cr, dithered). It may name
// the pixel type its HD line pass (LinePass) and its 4:1:1 frame pass
// (Strip411) use, where the arithmetic differs from the store kernels'.
#pragma once

#include <cstdint>
#include <cstring>

#include "dv/input/colour.h"
#include "dv/output/packed422_pack.h"
#include "dv/output/rgb_tables.h"

// ---- pixel types -------------------------------------------------------------------

// Cr, Cb, Y, alpha 255; samples as decoded.
struct DVPixelVuya {
  static constexpr int kBytesPerPixel = 4;
  static constexpr bool kChromaPerPixel411 = true;  // the 4:1:1 pass interpolates to every pixel
  static constexpr uint8_t kBlackPair[8] = {128, 128, 0, 255, 128, 128, 0, 255};
  using LinePass = DVPixelVuya;
  using Strip411 = DVPixelVuya;
  static void put(uint8_t* out, int y, int cb, int cr, bool) {
    out[0] = static_cast<uint8_t>(cr);
    out[1] = static_cast<uint8_t>(cb);
    out[2] = static_cast<uint8_t>(y);
    out[3] = 255;
  }
};

// Where the 24/32-bit arithmetic differs by path: the store kernels round
// green once more than the HD line pass, and the 4:1:1 frame pass of the
// full-range formats takes luma below 16 as 16.
enum class DVRgbPath { kStore, kLinePass, kStrip411 };

// B, G, R (and X = 255 in the 32-bit formats) from the coefficient sets,
// with a luma term of 5 fraction bits that holds the rounding half-step.
// Computed in 32 bits and limited to 0..255, so no sum wraps.
template <int kBytes, DVRGBRange kRange, DVRgbPath kPath = DVRgbPath::kStore>
struct DVPixelRgb {
  static constexpr int kBytesPerPixel = kBytes;
  static constexpr bool kChromaPerPixel411 = true;
  // Black lines: 0, 0, 0 in both ranges, X 0.
  static constexpr uint8_t kBlackPair[2 * kBytes] = {};
  using LinePass = DVPixelRgb<kBytes, kRange, DVRgbPath::kLinePass>;
  using Strip411 = DVPixelRgb<kBytes, kRange, DVRgbPath::kStrip411>;

  static int luma_term(int y) {
    if constexpr (kRange == kDVRGBStudioRange) {
      return 32 * y + 16;
    } else {
      const int above_black = kPath == DVRgbPath::kStrip411 && y < 16 ? 0 : y - 16;
      const DVRGBOutputCoefficients& k = kDVRGBCoefficients[kRange];
      return dv_high_half(above_black * 128, k.luma_gain) + k.luma_round;
    }
  }
  static void put(uint8_t* out, int y, int cb, int cr, bool) {
    const DVRGBOutputCoefficients& k = kDVRGBCoefficients[kRange];
    const int a = luma_term(y);
    const int u = (cb - 128) * 128;
    const int v = (cr - 128) * 128;
    const int green = dv_high_half(v, k.green_cr) - dv_high_half(u, k.green_cb);  // 6 fraction bits
    const int g = kPath == DVRgbPath::kLinePass ? (2 * a + green) >> 6 : (a + (green >> 1)) >> 5;
    out[0] = dv_sat8((a + 2 * dv_high_half(u, k.blue_cb)) >> 5);
    out[1] = dv_sat8(g);
    out[2] = dv_sat8((a + dv_high_half(v, k.red_cr)) >> 5);
    if constexpr (kBytes == 4) out[3] = 255;
  }
};

// 16-bit RGB from the lookup table: the three entries summed (in 32 bits,
// so a super-white blue saturates rather than wraps), the dither offset
// added on dithered pixels, shifted by 6, limited to 0..255, then cut to the
// top 5 (or 6 for green in 5-6-5) bits; the cut bits are not rounded.
template <bool k565>
struct DVPixelRgb16 {
  static constexpr int kBytesPerPixel = 2;
  static constexpr bool kChromaPerPixel411 = false;  // the 4:1:1 pass widens to one sample per pair
  static constexpr uint8_t kBlackPair[4] = {};
  using LinePass = DVPixelRgb16;
  using Strip411 = DVPixelRgb16;
  // A quarter of a step of the cut: 127/64 of a level, 63/64 for 6-bit green.
  static constexpr int kDitherBlueRed = 127;
  static constexpr int kDitherGreen = k565 ? 63 : 127;

  static uint16_t word(int y, int cb, int cr, bool dithered) {
    const DVRGBLookupEntry& ly = kDVRGBLookup.luma[y];
    const DVRGBLookupEntry& lb = kDVRGBLookup.cb[cb];
    const DVRGBLookupEntry& lr = kDVRGBLookup.cr[cr];
    const int d = dithered ? kDitherBlueRed : 0;
    const int dg = dithered ? kDitherGreen : 0;
    const int b = dv_sat8((ly.b + lb.b + lr.b + d) >> 6);
    const int g = dv_sat8((ly.g + lb.g + lr.g + dg) >> 6);
    const int r = dv_sat8((ly.r + lb.r + lr.r + d) >> 6);
    if constexpr (k565) {
      return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    } else {
      return static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
    }
  }
  static void put(uint8_t* out, int y, int cb, int cr, bool dithered) {
    const uint16_t w = word(y, cb, cr, dithered);
    out[0] = static_cast<uint8_t>(w);
    out[1] = static_cast<uint8_t>(w >> 8);
  }
};

using DVPixelBgr3 = DVPixelRgb<3, kDVRGBFullRange>;
using DVPixelBgr3Studio = DVPixelRgb<3, kDVRGBStudioRange>;
using DVPixelBgr4 = DVPixelRgb<4, kDVRGBFullRange>;
using DVPixelBgr4Studio = DVPixelRgb<4, kDVRGBStudioRange>;
using DVPixelRgb555 = DVPixelRgb16<false>;
using DVPixelRgb565 = DVPixelRgb16<true>;

// ---- the packer ----------------------------------------------------------------------

template <class Pixel>
struct DVPackPixels {
  using FormatType = Pixel;
  using LinePass = DVPackPixels<typename Pixel::LinePass>;
  using Strip411 = DVPackPixels<typename Pixel::Strip411>;
  static constexpr int kBytesPerPixel = Pixel::kBytesPerPixel;
  static constexpr bool kChromaPerPixel411 = Pixel::kChromaPerPixel411;

  // `pixels` pixels from y[], chroma sample i >> kChromaShift for pixel i;
  // pixel i is dithered as `dither` says for column i.
  template <int kChromaShift>
  static void run(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int pixels,
                  DVDither dither) {
    for (int i = 0; i < pixels; ++i, out += kBytesPerPixel) {
      Pixel::put(out, y[i], cb[i >> kChromaShift], cr[i >> kChromaShift], dv_dithered(dither, i));
    }
  }

  static void pack16(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                     const uint8_t* cr, DVDither dither = DVDither::kOddColumns) {
    uint8_t y[16];
    std::memcpy(y, y_left, 8);
    std::memcpy(y + 8, y_right, 8);
    run<1>(out, y, cb, cr, 16, dither);
  }
  static void pack8(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                    const uint8_t* cr, DVDither dither = DVDither::kOddColumns) {
    uint8_t y[8];
    std::memcpy(y, y_left, 4);
    std::memcpy(y + 4, y_right, 4);
    run<1>(out, y, cb, cr, 8, dither);
  }
  static void pack16_repeat(uint8_t* out, const uint8_t* const y[4], const uint8_t* cb, const uint8_t* cr) {
    uint8_t luma[16];
    for (int i = 0; i < 4; ++i) std::memcpy(luma + 4 * i, y[i], 4);
    run<2>(out, luma, cb, cr, 16, DVDither::kMiddleOfFour);
  }
  static void pack8_repeat(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                           const uint8_t* cr) {
    uint8_t y[8];
    std::memcpy(y, y_left, 4);
    std::memcpy(y + 4, y_right, 4);
    run<2>(out, y, cb, cr, 8, DVDither::kMiddleOfFour);
  }
  // One chroma sample per pixel (the interpolating 4:1:1 pass).
  static void pack_each(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int pixels) {
    run<0>(out, y, cb, cr, pixels, DVDither::kOddColumns);
  }
  static void widen_411(uint8_t* out, const uint8_t* c, uint8_t next) { dv_widen_411_pairs(out, c, next); }
};

using DVPackVuya = DVPackPixels<DVPixelVuya>;
using DVPackBgr3 = DVPackPixels<DVPixelBgr3>;
using DVPackBgr3Studio = DVPackPixels<DVPixelBgr3Studio>;
using DVPackBgr4 = DVPackPixels<DVPixelBgr4>;
using DVPackBgr4Studio = DVPackPixels<DVPixelBgr4Studio>;
using DVPackRgb555 = DVPackPixels<DVPixelRgb555>;
using DVPackRgb565 = DVPackPixels<DVPixelRgb565>;
