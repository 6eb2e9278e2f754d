// The twelve source variants the encoder reads, as small traits that the
// macroblock kernels are written over.
//
// Every format reads one horizontal pixel pair at a time (the packed 4:2:2
// layouts share chroma across a pair) into a Pair record of its family, and
// knows how to form chroma from one pair (50 Mb/s: one row) or from the pairs
// of two rows of one field (4:2:0). The families differ in which terms they
// sum before the final rounding, so each keeps its own.
#pragma once

#include <cstdint>

#include "dv/input/colour.h"

// --- packed 4:2:2 Y'CbCr (Cb, Y0, Cr, Y1 or Y0, Cb, Y1, Cr) ---------------

struct DVPacked422Pair {
  uint8_t y0, y1, cb, cr;
};

template <int kY0, int kCb, int kY1, int kCr, bool kClamp>
struct DVPacked422Format {
  static constexpr int kBytesPerPixel = 2;
  using Pair = DVPacked422Pair;

  static Pair read_pair(const uint8_t* p) {
    if constexpr (kClamp) {
      return {dv_clamp_luma(p[kY0]), dv_clamp_luma(p[kY1]), dv_clamp_chroma(p[kCb]),
              dv_clamp_chroma(p[kCr])};
    } else {
      return {p[kY0], p[kY1], p[kCb], p[kCr]};
    }
  }
  static void pair_chroma(const Pair& p, uint8_t& cb, uint8_t& cr) {
    cb = p.cb;
    cr = p.cr;
  }
  static void field_pair_chroma(const Pair& a, const Pair& b, uint8_t& cb, uint8_t& cr) {
    cb = static_cast<uint8_t>((a.cb + b.cb) >> 1);
    cr = static_cast<uint8_t>((a.cr + b.cr) >> 1);
  }
};

// --- 4:4:4 Y'CbCr with alpha (Cr, Cb, Y', A) -------------------------------

struct DVYCbCr444Pair {
  uint8_t y0, y1;
  int cb_sum, cr_sum;  // of the two pixels
};

template <bool kOverBlack>
struct DVVuyaFormat {
  static constexpr int kBytesPerPixel = 4;
  using Pair = DVYCbCr444Pair;

  static DVYCbCr read_pixel(const uint8_t* p) {
    if constexpr (kOverBlack) {
      const uint8_t a = p[3];
      return {dv_composite_studio(a, p[2]), dv_composite_chroma(a, p[1]),
              dv_composite_chroma(a, p[0])};
    } else {
      return {p[2], p[1], p[0]};
    }
  }
  static Pair read_pair(const uint8_t* p) {
    const DVYCbCr left = read_pixel(p);
    const DVYCbCr right = read_pixel(p + 4);
    return {left.y, right.y, left.cb + right.cb, left.cr + right.cr};
  }
  static void pair_chroma(const Pair& p, uint8_t& cb, uint8_t& cr) {
    cb = static_cast<uint8_t>(p.cb_sum >> 1);
    cr = static_cast<uint8_t>(p.cr_sum >> 1);
  }
  static void field_pair_chroma(const Pair& a, const Pair& b, uint8_t& cb, uint8_t& cr) {
    cb = static_cast<uint8_t>((a.cb_sum + b.cb_sum + 2) >> 2);
    cr = static_cast<uint8_t>((a.cr_sum + b.cr_sum + 2) >> 2);
  }
};

// --- RGB (B, G, R[, A]) ------------------------------------------------------

struct DVRGBPair {
  uint8_t y0, y1;
  int b_sum, r_sum, s_sum;  // bytes and luma sums of the two pixels
};

enum class DVAlpha { kIgnored, kOverBlack };

template <int kBytes, bool kStudio, DVAlpha kAlpha>
struct DVRGBFormat {
  static constexpr int kBytesPerPixel = kBytes;
  static constexpr bool kStudioRange = kStudio;
  using Pair = DVRGBPair;

  struct Pixel {
    int b, g, r;
  };
  static Pixel read_pixel(const uint8_t* p) {
    if constexpr (kAlpha == DVAlpha::kOverBlack) {
      const uint8_t a = p[3];
      if constexpr (kStudio) {
        return {dv_composite_studio(a, p[0]), dv_composite_studio(a, p[1]),
                dv_composite_studio(a, p[2])};
      } else {
        return {dv_composite_full(a, p[0]), dv_composite_full(a, p[1]),
                dv_composite_full(a, p[2])};
      }
    } else {
      return {p[0], p[1], p[2]};
    }
  }
  static Pair read_pair(const uint8_t* p) {
    const Pixel left = read_pixel(p);
    const Pixel right = read_pixel(p + kBytes);
    const int s0 = dv_rgb_luma_sum(left.b, left.g, left.r);
    const int s1 = dv_rgb_luma_sum(right.b, right.g, right.r);
    return {dv_rgb_luma<kStudio>(s0), dv_rgb_luma<kStudio>(s1), left.b + right.b,
            left.r + right.r, s0 + s1};
  }
  // Chroma from the pair's summed colour difference, scaled once.
  static void pair_chroma(const Pair& p, uint8_t& cb, uint8_t& cr) {
    scale(sum_difference(p.b_sum, p.s_sum), sum_difference(p.r_sum, p.s_sum), cb, cr);
  }
  // Twice the mean colour difference of two pairs, each row halved on its own.
  static void field_pair_chroma(const Pair& a, const Pair& b, uint8_t& cb, uint8_t& cr) {
    const int half_s = b.s_sum >> 1;
    scale((sum_difference(a.b_sum, a.s_sum) >> 1) + (b.b_sum << 5) - half_s,
          (sum_difference(a.r_sum, a.s_sum) >> 1) + (b.r_sum << 5) - half_s, cb, cr);
  }

 private:
  static constexpr int sum_difference(int byte_sum, int s_sum) { return (byte_sum << 6) - s_sum; }
  static void scale(int db, int dr, uint8_t& cb, uint8_t& cr) {
    const DVRGBCoefficients& k = kDVRGBCoefficientsOf<kStudio>;
    cb = dv_rgb_chroma<1>(db, k[kDVCoeffCbScale]);
    cr = dv_rgb_chroma<1>(dr, k[kDVCoeffCrScale]);
  }
};

// --- the twelve variants -----------------------------------------------------

using DVSourceVuya = DVVuyaFormat<false>;
using DVSourceVuyaOverBlack = DVVuyaFormat<true>;
using DVSourceUyvy = DVPacked422Format<1, 0, 3, 2, true>;
using DVSourceUyvyUnclamped = DVPacked422Format<1, 0, 3, 2, false>;
using DVSourceYuy2 = DVPacked422Format<0, 1, 2, 3, true>;
using DVSourceYuy2Unclamped = DVPacked422Format<0, 1, 2, 3, false>;
using DVSourceBgr3 = DVRGBFormat<3, false, DVAlpha::kIgnored>;
using DVSourceBgr3Studio = DVRGBFormat<3, true, DVAlpha::kIgnored>;
using DVSourceBgr4 = DVRGBFormat<4, false, DVAlpha::kIgnored>;
using DVSourceBgraOverBlack = DVRGBFormat<4, false, DVAlpha::kOverBlack>;
using DVSourceBgr4Studio = DVRGBFormat<4, true, DVAlpha::kIgnored>;
using DVSourceBgr4StudioOverBlack = DVRGBFormat<4, true, DVAlpha::kOverBlack>;
