// Packing of luma and chroma runs into the formats with a whole pixel per
// sample position: VUYA 4:4:4 with alpha, 24- and 32-bit B,G,R in full and
// studio range, and dithered 16-bit 5-5-5 and 5-6-5 RGB. DVPackPixels gives
// them the packer interface of the packed 4:2:2 packers (packed422_pack.h),
// so every store path, the 4:1:1 passes and the HD line pass serve them.
//
// A pixel type converts one pixel, put(out, y, cb, cr, dithered), and eight
// at a time with SSE2, put8<chroma shift>(out, y, cb, cr, dither): the same
// bytes, from 8 luma samples and the chroma sample i >> shift of pixel i. It
// names the pixel types its HD line pass (LinePass) and its 4:1:1 frame
// pass (Strip411) use, where the arithmetic differs from the store kernels'.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "dv/input/colour.h"
#include "dv/output/packed422_pack.h"
#include "dv/output/rgb_tables.h"

namespace dv_pixel_sse2 {

inline __m128i words(int v) {
  return _mm_set1_epi16(static_cast<int16_t>(v));
}

// 8 samples widened to 16-bit lanes.
inline __m128i samples8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// The chroma of 8 pixels as 16-bit lanes: sample i >> kShift for pixel i.
template <int kShift>
__m128i chroma8(const uint8_t* c) {
  if constexpr (kShift == 0) {
    return samples8(c);
  } else if constexpr (kShift == 1) {
    int32_t v;
    std::memcpy(&v, c, 4);
    const __m128i b = _mm_cvtsi32_si128(v);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(b, b), _mm_setzero_si128());
  } else {
    const __m128i b = _mm_cvtsi32_si128(c[0] | c[1] << 8);
    const __m128i twice = _mm_unpacklo_epi8(b, b);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(twice, twice), _mm_setzero_si128());
  }
}

// All ones in the 16-bit lanes of the dithered pixels of an 8-pixel group
// (the patterns repeat every 4 columns).
inline __m128i dither_lanes(DVDither dither) {
  switch (dither) {
    case DVDither::kOddColumns:
      return _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
    case DVDither::kEvenColumns:
      return _mm_set_epi16(0, -1, 0, -1, 0, -1, 0, -1);
    default:
      return _mm_set_epi16(0, -1, -1, 0, 0, -1, -1, 0);
  }
}

inline void store16(uint8_t* out, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}

// Four B, G, R, X pixels -> their 12 B, G, R bytes in bytes 0-11.
inline __m128i drop_fourth_bytes(__m128i v) {
  const __m128i first = _mm_and_si128(v, _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF));
  const __m128i second = _mm_and_si128(
      _mm_srli_epi64(v, 8), _mm_set_epi32(0x0000FFFF, int32_t(0xFF000000), 0x0000FFFF, int32_t(0xFF000000)));
  const __m128i halves = _mm_or_si128(first, second);  // 6 bytes at the start of each 64-bit half
  return _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
}

}  // namespace dv_pixel_sse2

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
  template <int kChromaShift>
  static void put8(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, DVDither) {
    using namespace dv_pixel_sse2;
    const __m128i luma_alpha = _mm_or_si128(samples8(y), words(0xFF00));
    const __m128i chroma =
        _mm_or_si128(chroma8<kChromaShift>(cr), _mm_slli_epi16(chroma8<kChromaShift>(cb), 8));
    store16(out, _mm_unpacklo_epi16(chroma, luma_alpha));
    store16(out + 16, _mm_unpackhi_epi16(chroma, luma_alpha));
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
  // The same in 16-bit lanes: no term of the formula leaves them.
  template <int kChromaShift>
  static void put8(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, DVDither) {
    using namespace dv_pixel_sse2;
    const DVRGBOutputCoefficients& k = kDVRGBCoefficients[kRange];
    const __m128i luma = samples8(y);
    __m128i a;
    if constexpr (kRange == kDVRGBStudioRange) {
      a = _mm_add_epi16(_mm_slli_epi16(luma, 5), words(16));
    } else {
      __m128i above_black = _mm_sub_epi16(luma, words(16));
      if constexpr (kPath == DVRgbPath::kStrip411)
        above_black = _mm_max_epi16(above_black, _mm_setzero_si128());
      a = _mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(above_black, 7), words(k.luma_gain)),
                        words(k.luma_round));
    }
    const __m128i u = _mm_slli_epi16(_mm_sub_epi16(chroma8<kChromaShift>(cb), words(128)), 7);
    const __m128i v = _mm_slli_epi16(_mm_sub_epi16(chroma8<kChromaShift>(cr), words(128)), 7);
    const __m128i green =
        _mm_sub_epi16(_mm_mulhi_epi16(v, words(k.green_cr)), _mm_mulhi_epi16(u, words(k.green_cb)));
    const __m128i g = kPath == DVRgbPath::kLinePass
                          ? _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(a, 1), green), 6)
                          : _mm_srai_epi16(_mm_add_epi16(a, _mm_srai_epi16(green, 1)), 5);
    const __m128i b =
        _mm_srai_epi16(_mm_add_epi16(a, _mm_slli_epi16(_mm_mulhi_epi16(u, words(k.blue_cb)), 1)), 5);
    const __m128i r = _mm_srai_epi16(_mm_add_epi16(a, _mm_mulhi_epi16(v, words(k.red_cr))), 5);
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
    const __m128i rx = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_set1_epi8(-1));
    const __m128i first = _mm_unpacklo_epi16(bg, rx);
    const __m128i second = _mm_unpackhi_epi16(bg, rx);
    if constexpr (kBytes == 4) {
      store16(out, first);
      store16(out + 16, second);
    } else {
      const __m128i low = drop_fourth_bytes(first), high = drop_fourth_bytes(second);
      store16(out, _mm_or_si128(low, _mm_slli_si128(high, 12)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(high, 4));
    }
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
  // Two pixels per register, each as its entry's four lanes; saturating
  // sums, which give what the 32-bit sums give after the limit to 0..255.
  template <int kChromaShift>
  static void put8(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, DVDither dither) {
    using namespace dv_pixel_sse2;
    auto entry = [](const DVRGBLookupEntry& e) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&e));
    };
    auto chroma = [&](int pixel) {
      const int i = pixel >> kChromaShift;
      return _mm_adds_epi16(entry(kDVRGBLookup.cb[cb[i]]), entry(kDVRGBLookup.cr[cr[i]]));
    };
    const __m128i offset = _mm_set_epi16(0, kDitherBlueRed, kDitherGreen, kDitherBlueRed, 0, kDitherBlueRed,
                                         kDitherGreen, kDitherBlueRed);
    const __m128i lanes = dither_lanes(dither);
    const __m128i quads[2] = {_mm_unpacklo_epi16(lanes, lanes), _mm_unpackhi_epi16(lanes, lanes)};
    __m128i levels[4];  // pixels 2j and 2j + 1: B, G, R, 0 each
    for (int j = 0; j < 4; ++j) {
      const __m128i pair_dither = (j & 1) ? _mm_unpackhi_epi32(quads[j >> 1], quads[j >> 1])
                                          : _mm_unpacklo_epi32(quads[j >> 1], quads[j >> 1]);
      const __m128i luma =
          _mm_unpacklo_epi64(entry(kDVRGBLookup.luma[y[2 * j]]), entry(kDVRGBLookup.luma[y[2 * j + 1]]));
      __m128i sums;
      if constexpr (kChromaShift == 0) {
        sums = _mm_unpacklo_epi64(chroma(2 * j), chroma(2 * j + 1));
      } else {
        const __m128i shared = chroma(2 * j);
        sums = _mm_unpacklo_epi64(shared, shared);
      }
      sums = _mm_adds_epi16(_mm_adds_epi16(sums, _mm_and_si128(offset, pair_dither)), luma);
      levels[j] = _mm_srai_epi16(sums, 6);
    }
    // Each pixel as the 32-bit value B | G << 8 | R << 16, then its fields cut out.
    const __m128i first = _mm_packus_epi16(levels[0], levels[1]);
    const __m128i second = _mm_packus_epi16(levels[2], levels[3]);
    auto words = [](__m128i v) {
      const __m128i blue = _mm_and_si128(_mm_srli_epi32(v, 3), _mm_set1_epi32(0x1F));
      const __m128i green = k565 ? _mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(0x7E0))
                                 : _mm_and_si128(_mm_srli_epi32(v, 6), _mm_set1_epi32(0x3E0));
      const __m128i red = k565 ? _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0xF800))
                               : _mm_and_si128(_mm_srli_epi32(v, 9), _mm_set1_epi32(0x7C00));
      // Sign-extended, so that the signed pack keeps all 16 bits.
      return _mm_srai_epi32(_mm_slli_epi32(_mm_or_si128(_mm_or_si128(blue, green), red), 16), 16);
    };
    store16(out, _mm_packs_epi32(words(first), words(second)));
  }
};

using DVPixelBgr3 = DVPixelRgb<3, kDVRGBFullRange>;
using DVPixelBgr3Studio = DVPixelRgb<3, kDVRGBStudioRange>;
using DVPixelBgr4 = DVPixelRgb<4, kDVRGBFullRange>;
using DVPixelBgr4Studio = DVPixelRgb<4, kDVRGBStudioRange>;
using DVPixelRgb555 = DVPixelRgb16<false>;
using DVPixelRgb565 = DVPixelRgb16<true>;

// ---- the packer ----------------------------------------------------------------------

// kSSE2: eight pixels at a time with put8; otherwise the portable reference,
// pixel by pixel. Both write identical bytes.
template <class Pixel, bool kSSE2 = true>
struct DVPackPixels {
  using FormatType = Pixel;
  using LinePass = DVPackPixels<typename Pixel::LinePass, kSSE2>;
  using Strip411 = DVPackPixels<typename Pixel::Strip411, kSSE2>;
  static constexpr int kBytesPerPixel = Pixel::kBytesPerPixel;
  static constexpr bool kChromaPerPixel411 = Pixel::kChromaPerPixel411;

  // `pixels` (a multiple of 8) pixels from y[], chroma sample i >>
  // kChromaShift for pixel i; pixel i is dithered as `dither` says for column i.
  template <int kChromaShift>
  static void run(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int pixels,
                  DVDither dither) {
    if constexpr (kSSE2) {
      constexpr int kChromaStep = 8 >> kChromaShift;
      for (int i = 0; i < pixels; i += 8, out += 8 * kBytesPerPixel, cb += kChromaStep, cr += kChromaStep) {
        Pixel::template put8<kChromaShift>(out, y + i, cb, cr, dither);
      }
    } else {
      for (int i = 0; i < pixels; ++i, out += kBytesPerPixel) {
        Pixel::put(out, y[i], cb[i >> kChromaShift], cr[i >> kChromaShift], dv_dithered(dither, i));
      }
    }
  }

  // 8 pixels whose luma comes as two runs of 4.
  template <int kChromaShift>
  static void run_halves(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                         const uint8_t* cr, DVDither dither) {
    uint8_t y[8];
    std::memcpy(y, y_left, 4);
    std::memcpy(y + 4, y_right, 4);
    run<kChromaShift>(out, y, cb, cr, 8, dither);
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
    run_halves<1>(out, y_left, y_right, cb, cr, dither);
  }
  static void pack16_repeat(uint8_t* out, const uint8_t* const y[4], const uint8_t* cb, const uint8_t* cr) {
    uint8_t luma[16];
    for (int i = 0; i < 4; ++i) std::memcpy(luma + 4 * i, y[i], 4);
    run<2>(out, luma, cb, cr, 16, DVDither::kMiddleOfFour);
  }
  static void pack8_repeat(uint8_t* out, const uint8_t* y_left, const uint8_t* y_right, const uint8_t* cb,
                           const uint8_t* cr) {
    run_halves<2>(out, y_left, y_right, cb, cr, DVDither::kMiddleOfFour);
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
