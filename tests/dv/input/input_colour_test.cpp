// Colour arithmetic of the encoder's input converters: the worked examples,
// and every RGB colour against the floating-point BT.601 equations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "dv/input/colour.h"
#include "dv/input/source_formats.h"

namespace {

// One input colour and the result it must give. The inputs stand in blue, green, red order because
// dv_rgb_to_ycbcr takes them that way, so a row starting {0, 0, 255} is pure red.
struct RgbCase {
  int b, g, r;
  int y, cb, cr;
};

// Checks the three components separately and without aborting, so a bad colour reports every wrong
// component. The message carries the BGR triple because all rows of a table fail at the same
// source line.
void expect_rgb(const DVYCbCr& got, const RgbCase& c) {
  EXPECT_EQ(got.y, c.y) << "BGR " << c.b << "," << c.g << "," << c.r;
  EXPECT_EQ(got.cb, c.cb) << "BGR " << c.b << "," << c.g << "," << c.r;
  EXPECT_EQ(got.cr, c.cr) << "BGR " << c.b << "," << c.g << "," << c.r;
}

// The false argument selects full-range input, whose luma is scaled by 219/255 and raised by 16.
// Grey 128 gives 16 + 109.93 = 125.93, so 126 is expected where truncation would give 125.
TEST(InputColour, FullRangeRgbWorkedExamples) {
  const RgbCase cases[] = {
      {0, 0, 0, 16, 128, 128},       {255, 255, 255, 235, 128, 128},
      {128, 128, 128, 126, 128, 128}, {0, 0, 255, 81, 90, 240},
      {0, 255, 0, 145, 54, 34},       {255, 0, 0, 41, 240, 110},
  };
  for (const RgbCase& c : cases) expect_rgb(dv_rgb_to_ycbcr<false>(c.b, c.g, c.r), c);
  // One level above black gives 16 + 0.86 = 16.86, which rounds up to 17.
  EXPECT_EQ(dv_rgb_to_ycbcr<false>(1, 1, 1).y, 17);
}

// The true argument keeps the levels as they are, so results may leave the video range and
// saturate at a byte. Pure red gives Y = 0.299 * 255 = 76, while its Cr comes to about 258 and is
// held at 255.
TEST(InputColour, StudioRangeRgbWorkedExamples) {
  const RgbCase cases[] = {
      {16, 16, 16, 16, 128, 128},    {235, 235, 235, 235, 128, 128},
      {0, 0, 0, 0, 128, 128},        {255, 255, 255, 255, 128, 128},
      {0, 0, 255, 76, 84, 255},      {255, 0, 0, 29, 255, 107},
  };
  for (const RgbCase& c : cases) expect_rgb(dv_rgb_to_ycbcr<true>(c.b, c.g, c.r), c);
}

TEST(InputColour, ClampToVideoLevels) {
  const uint8_t uyvy[] = {0, 0, 255, 255};   // Cb, Y0, Cr, Y1
  const uint8_t yuy2[] = {15, 241, 236, 0};  // Y0, Cb, Y1, Cr
  const DVPacked422Pair a = DVSourceUyvy::read_pair(uyvy);
  EXPECT_EQ((std::array{a.y0, a.y1, a.cb, a.cr}), (std::array<uint8_t, 4>{16, 235, 16, 240}));
  const DVPacked422Pair b = DVSourceYuy2::read_pair(yuy2);
  EXPECT_EQ((std::array{b.y0, b.y1, b.cb, b.cr}), (std::array<uint8_t, 4>{16, 235, 240, 16}));
  const DVPacked422Pair c = DVSourceUyvyUnclamped::read_pair(uyvy);
  EXPECT_EQ((std::array{c.y0, c.y1, c.cb, c.cr}), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  const DVPacked422Pair d = DVSourceYuy2Unclamped::read_pair(yuy2);
  EXPECT_EQ((std::array{d.y0, d.y1, d.cb, d.cr}), (std::array<uint8_t, 4>{15, 236, 241, 0}));
  // Luma stops at 235 and chroma at 240, so bytes 236 to 240 are where mixing up the two clamps
  // would show.
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(dv_clamp_luma(static_cast<uint8_t>(v)), std::clamp(v, 16, 235));
    EXPECT_EQ(dv_clamp_chroma(static_cast<uint8_t>(v)), std::clamp(v, 16, 240));
  }
}

// The rounding constants make an opaque zero come out as 1: for chroma, 255 * (0 - 128) + 32896 =
// 256, and 256 / 256 = 1. A transparent pixel drops its colour entirely and yields the black level
// of its range.
TEST(InputColour, CompositingOverBlack) {
  // VUYA (Cr, Cb, Y, A).
  const uint8_t transparent[] = {0, 255, 77, 0};
  const DVYCbCr t = DVSourceVuyaOverBlack::read_pixel(transparent);
  EXPECT_EQ((std::array{t.y, t.cb, t.cr}), (std::array<uint8_t, 3>{16, 128, 128}));
  const uint8_t opaque_zero[] = {0, 200, 0, 255};
  const DVYCbCr o = DVSourceVuyaOverBlack::read_pixel(opaque_zero);
  EXPECT_EQ((std::array{o.y, o.cb, o.cr}), (std::array<uint8_t, 3>{1, 200, 1}));
  // Full-range BGRA: black and transparent become 1, 1, 1.
  for (const auto& px : {std::array<uint8_t, 4>{90, 30, 200, 0}, std::array<uint8_t, 4>{0, 0, 0, 255}}) {
    const auto p = DVSourceBgraOverBlack::read_pixel(px.data());
    EXPECT_EQ((std::array{p.b, p.g, p.r}), (std::array{1, 1, 1}));
  }
  // (128 * 100 + 256) / 256 = 51.
  const uint8_t half_grey[] = {100, 100, 100, 128};
  const auto h = DVSourceBgraOverBlack::read_pixel(half_grey);
  EXPECT_EQ((std::array{h.b, h.g, h.r}), (std::array{51, 51, 51}));
  // Studio-range R32C: over studio black 16.
  const uint8_t clear[] = {200, 100, 50, 0};
  const auto s = DVSourceBgr4StudioOverBlack::read_pixel(clear);
  EXPECT_EQ((std::array{s.b, s.g, s.r}), (std::array{16, 16, 16}));
  const uint8_t white[] = {235, 235, 235, 255};
  EXPECT_EQ(DVSourceBgr4StudioOverBlack::read_pixel(white).g, 235);
  const uint8_t black[] = {0, 0, 0, 255};
  EXPECT_EQ(DVSourceBgr4StudioOverBlack::read_pixel(black).r, 1);
  // Every alpha and value stays in 1..255, as a 16-bit product would give.
  for (int a = 0; a < 256; ++a) {
    for (int v = 0; v < 256; ++v) {
      const auto A = static_cast<uint8_t>(a), V = static_cast<uint8_t>(v);
      // The numerators of all three formulas run from 256 to 65281, which fits 16 unsigned bits
      // and gives 1 to 255 after the division.
      ASSERT_EQ(dv_composite_full(A, V), (a * v + 256) / 256);
      ASSERT_EQ(dv_composite_studio(A, V), static_cast<int>(std::floor((a * (v - 16) + 4336) / 256.0)));
      ASSERT_EQ(dv_composite_chroma(A, V), static_cast<int>(std::floor((a * (v - 128) + 32896) / 256.0)));
    }
  }
}

TEST(InputColour, AlphaIgnoredWithoutCompositing) {
  // Two pixels of the same colour with alpha 0 and 255, so any use of alpha would make the pair
  // differ.
  const uint8_t a[] = {10, 20, 30, 0, 10, 20, 30, 255};
  const DVRGBPair p = DVSourceBgr4::read_pair(a);
  EXPECT_EQ(p.y0, p.y1);
  const DVYCbCr444Pair v = DVSourceVuya::read_pair(a);
  EXPECT_EQ(v.y0, v.y1);
  // The pair carries the sum of both Cr values, 10 + 10, and not their mean.
  EXPECT_EQ(v.cr_sum, 20);
}

// BT.601 in floating point: full-range RGB is scaled to 16..235 / 16..240,
// studio-range RGB keeps its levels and is saturated to bytes.
DVYCbCr bt601_reference(int b, int g, int r, bool studio) {
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  const double luma_scale = studio ? 1.0 : 219.0 / 255.0;
  // A fully saturated blue or red gives 127.5 after the division by 1.772 or 1.402. The full-range
  // scale turns that into 112, so the peak is 240; the studio scale gives about 130 and overshoots
  // the byte.
  const double chroma_scale = studio ? 224.0 / 219.0 : 224.0 / 255.0;
  auto to_byte = [](double v) { return dv_sat8(static_cast<int>(std::lround(v))); };
  return {to_byte((studio ? 0.0 : 16.0) + luma_scale * y),
          to_byte(128.0 + chroma_scale * (b - y) / 1.772),
          to_byte(128.0 + chroma_scale * (r - y) / 1.402)};
}

// Walks all 16,777,216 colours and keeps only the largest component error, so a failure reports
// one number. The subtraction is done in int, which lets negative differences reach std::abs
// intact.
template <bool kStudio>
void check_every_colour() {
  int worst = 0;
  for (int b = 0; b < 256; ++b) {
    for (int g = 0; g < 256; ++g) {
      for (int r = 0; r < 256; ++r) {
        const DVYCbCr got = dv_rgb_to_ycbcr<kStudio>(b, g, r);
        const DVYCbCr want = bt601_reference(b, g, r, kStudio);
        worst = std::max({worst, std::abs(got.y - want.y), std::abs(got.cb - want.cb),
                          std::abs(got.cr - want.cr)});
      }
    }
  }
  // One step of difference is allowed, as integer arithmetic need not round exactly like the
  // floating-point reference.
  EXPECT_LE(worst, 1);
}

TEST(InputColour, EveryFullRangeColourWithinOneStepOfBt601) { check_every_colour<false>(); }
TEST(InputColour, EveryStudioRangeColourWithinOneStepOfBt601) { check_every_colour<true>(); }

}  // namespace
