// Half-size fetch: 360-wide sources coded as full-size 4:2:0 and 4:1:1
// frames by pixel repetition. Block geometry of the three macroblock shapes,
// the pair chroma of each source family, the vector readers against the
// scalar reference, and whole frames that read up to pixel 359 and no further.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dv/core/placement.h"
#include "dv/input/input_kernels.h"
#include "tests/dv/support/guarded_picture.h"
#include "tests/dv/support/input_converter_harness.h"
#include "tests/dv/support/source_format_list.h"

namespace {

using dvtest::ConverterPtr;
using dvtest::fetch;

// Doubling every source pixel sideways turns 360 into the 720 pixels of a coded line.
constexpr uint32_t kHalfWidth = 360;

// Half of the 480 or 576 coded lines, as lines are repeated as well.
uint32_t half_height(uint32_t type) {
  return type == kDVStream411_525 ? 240 : 288;
}

// Gives a converter ready for fetching, in the order the members need: configure first, then
// prepare_frame. The record keeps a pointer into pic, so pic must outlive it. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value.
ConverterPtr configured(DVInputConverterFactory factory, uint32_t type, dvtest::GuardedPicture& pic,
                        bool bottom_up = false) {
  ConverterPtr conv(factory(0, type));
  EXPECT_EQ(
      conv->configure(conv.get(), pic.top(bottom_up), pic.row_bytes(bottom_up), kHalfWidth, pic.height()),
      kDVInputConfigured);
  conv->prepare_frame(conv.get());
  return conv;
}

// A UyVy source whose every sample tells its position apart.
uint8_t half_luma_at(uint32_t x, uint32_t line) {
  return static_cast<uint8_t>(x * 5 + line * 3);
}
// Chroma is indexed by pixel pair, since packed 4:2:2 holds one Cb and one Cr for two pixels.
uint8_t cb_at(uint32_t pair, uint32_t line) {
  return static_cast<uint8_t>(pair * 7 + line * 2);
}
uint8_t cr_at(uint32_t pair, uint32_t line) {
  return static_cast<uint8_t>(pair * 3 + line * 11 + 1);
}

// Writes four bytes for each two pixels, in the order Cb, Y0, Cr, Y1. Line numbers count from the
// top of the picture in both orientations, so the same expected values hold for either.
void fill_patterned_uyvy(dvtest::GuardedPicture& pic, bool bottom_up) {
  for (uint32_t line = 0; line < pic.height(); ++line) {
    for (uint32_t pair = 0; pair < kHalfWidth / 2; ++pair) {
      uint8_t* p = pic.pixel(2 * pair, line, bottom_up);
      p[0] = cb_at(pair, line);
      p[1] = half_luma_at(2 * pair, line);
      p[2] = cr_at(pair, line);
      p[3] = half_luma_at(2 * pair + 1, line);
    }
  }
}

// Expected samples, by coded position inside the macroblock at (x, y).
struct Expected {
  uint8_t luma[4][64];
  uint8_t cr[64], cb[64];
};

// Computes the macroblock from the pattern functions alone, without any converter code. The
// position is given in coded, full-size coordinates; halving it gives the source pixel, and
// halving the column once more gives the chroma pair.
Expected expected(uint32_t type, uint32_t x, uint32_t y) {
  Expected e;
  // A 4:1:1 macroblock is 32 pixels wide and 8 lines high, except in the last column at x = 704,
  // where just 16 pixels remain and it becomes 16x16 like a 4:2:0 one.
  const bool strip = type != kDVStream420_625 && x < 704;
  const uint32_t sx = x / 2, sy = y / 2;
  for (uint32_t r = 0; r < (strip ? 8u : 16u); ++r) {
    for (uint32_t c = 0; c < (strip ? 32u : 16u); ++c) {
      // A strip has its four luma blocks in a row, a square one has them two by two. In a strip,
      // column 20 falls in block 2, column 4, and shows source pixel sx + 10. In a square, row 9
      // and column 3 fall in block 2 at index 11, from source pixel sx + 1, line sy + 4.
      const int block = strip ? static_cast<int>(c / 8) : static_cast<int>((r / 8) * 2 + c / 8);
      e.luma[block][8 * (r % 8) + c % 8] = half_luma_at(sx + c / 2, sy + r / 2);
    }
  }
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) {
      uint32_t pair, line;
      // Sixteen coded pixels cover 8 source pixels, or 4 pairs, over 8 source lines.
      if (type == kDVStream420_625) {  // one chroma row per source line, two columns per pair
        pair = sx / 2 + c / 2;
        line = sy + r;
      } else if (strip) {  // one column per pair, two rows per source line
        pair = sx / 2 + c;
        line = sy + r / 2;
      } else {  // right edge: columns 4-7 hold the lower four source lines
        pair = sx / 2 + c % 4;
        // Row 5, column 6 takes pair sx / 2 + 2 from line sy + 2 + 4 = sy + 6.
        line = sy + r / 2 + (c < 4 ? 0 : 4);
      }
      e.cr[8 * r + c] = cr_at(pair, line);
      e.cb[8 * r + c] = cb_at(pair, line);
    }
  }
  return e;
}

TEST(InputHalfFetch, EveryMacroblockRepeatsItsSourcePixels) {
  for (uint32_t type : {kDVStream420_625, kDVStream411_625, kDVStream411_525}) {
    for (bool bottom_up : {false, true}) {
      dvtest::GuardedPicture pic(kHalfWidth, half_height(type), 2);
      fill_patterned_uyvy(pic, bottom_up);
      // The unclamped variant is needed here because the pattern runs through values outside the
      // video range, which clamping would alter.
      ConverterPtr conv = configured(dv_create_input_converter_uyvy_unclamped, type, pic, bottom_up);
      const DVMacroblockPosition* placement = kDVMacroblockPlacement[type];
      for (uint32_t i = 0; i < dv_placement_set_size(type); ++i) {
        const uint32_t x = placement[i].x, y = placement[i].y;
        const DVMacroblock mb = fetch(conv.get(), x, y);
        const Expected e = expected(type, x, y);
        // The four luma blocks come first in the macroblock, in the same order as in Expected.
        for (int b = 0; b < 4; ++b) {
          ASSERT_EQ(std::memcmp(mb.block[b], e.luma[b], 64), 0)
              << "type " << type << " at " << x << "," << y << " block " << b;
        }
        ASSERT_EQ(std::memcmp(mb.block[kDVBlockCr], e.cr, 64), 0)
            << "type " << type << " at " << x << "," << y;
        ASSERT_EQ(std::memcmp(mb.block[kDVBlockCb], e.cb, 64), 0)
            << "type " << type << " at " << x << "," << y;
      }
    }
  }
}

// One pixel pair repeated over the picture: the luma of each pixel and the
// pair's chroma, as the regular 4:1:1 macroblock at (0, 0) delivers them.
TEST(InputHalfFetch, PairChromaOfEachFamily) {
  // pair holds two whole pixels in the byte order of the source format; the last four members are
  // the luma of each pixel and the chroma that both share.
  struct Case {
    const char* name;
    DVInputConverterFactory factory;
    int bytes_per_pixel;
    std::vector<uint8_t> pair;
    uint8_t y0, y1, cb, cr;
  };
  // Chroma is the mean of the two converted pixels. Over black, a transparent pixel counts as 128
  // and an opaque 51 stays 51, so Cb is (128 + 51) / 2 = 89.5, cut to 89. Red and blue have Cb 90
  // and 240, which gives 165. Studio yellow has a Cb slightly below zero, which saturates at 0.
  // The alpha of 9 in the plain BGR4 rows must have no effect.
  const Case cases[] = {
      {"vuya truncates the mean",
       dv_create_input_converter_vuya,
       4,
       {100, 60, 50, 0, 101, 61, 70, 0},
       50,
       70,
       60,
       100},
      {"vuya over black",
       dv_create_input_converter_vuya_over_black,
       4,
       {90, 40, 200, 0, 101, 51, 235, 255},
       16,
       235,
       89,
       114},
      {"uyvy clamps", dv_create_input_converter_uyvy, 2, {0, 255, 250, 3}, 235, 16, 16, 240},
      {"yuy2 unclamped", dv_create_input_converter_yuy2_unclamped, 2, {3, 250, 255, 0}, 3, 255, 250, 0},
      {"red and blue", dv_create_input_converter_bgr3, 3, {0, 0, 255, 255, 0, 0}, 81, 41, 165, 175},
      {"blacks", dv_create_input_converter_bgr4, 4, {0, 0, 0, 9, 0, 0, 0, 9}, 16, 16, 128, 128},
      {"whites", dv_create_input_converter_bgr4, 4, {255, 255, 255, 9, 255, 255, 255, 9}, 235, 235, 128, 128},
      {"transparent",
       dv_create_input_converter_bgra_over_black,
       4,
       {9, 9, 9, 0, 200, 200, 200, 0},
       17,
       17,
       128,
       128},
      {"studio red", dv_create_input_converter_bgr3_studio, 3, {0, 0, 255, 0, 0, 255}, 76, 76, 84, 255},
      {"studio yellow",
       dv_create_input_converter_bgr4_studio,
       4,
       {0, 255, 255, 0, 0, 255, 255, 0},
       226,
       226,
       0,
       149},
      {"studio transparent",
       dv_create_input_converter_bgr4_studio_over_black,
       4,
       {0, 0, 0, 0, 0, 0, 0, 0},
       16,
       16,
       128,
       128},
  };
  for (const Case& c : cases) {
    dvtest::GuardedPicture pic(kHalfWidth, 240, c.bytes_per_pixel);
    // A line of 360 pixels holds 180 whole pairs, so the pattern starts afresh on each line.
    for (size_t i = 0; i < pic.size(); ++i) pic.bytes()[i] = c.pair[i % c.pair.size()];
    ConverterPtr conv = configured(c.factory, kDVStream411_525, pic);
    const DVMacroblock mb = fetch(conv.get(), 0, 0);
    // Pixel repetition shows each source pixel in two neighbouring coded columns.
    const uint8_t luma[4] = {c.y0, c.y0, c.y1, c.y1};
    EXPECT_EQ(std::memcmp(mb.block[kDVBlockY0], luma, 4), 0) << c.name;
    EXPECT_EQ(mb.block[kDVBlockCb][0], c.cb) << c.name;
    EXPECT_EQ(mb.block[kDVBlockCr][0], c.cr) << c.name;
  }
}

// Configure replaces the full-size fetch from the factory once it sees width 360, so the fetch
// pointer may be read only after configure.
TEST(InputHalfFetch, ConfigureInstallsTheVariantsMembers) {
  struct Case {
    DVInputConverterFactory factory;
    DVInputHalfFetch half_420, half_411;
  };
  const Case cases[] = {
      {dv_create_input_converter_vuya, dv_fetch_macroblock_half_420_vuya, dv_fetch_macroblock_half_411_vuya},
      {dv_create_input_converter_vuya_over_black, dv_fetch_macroblock_half_420_vuya_over_black,
       dv_fetch_macroblock_half_411_vuya_over_black},
      {dv_create_input_converter_uyvy, dv_fetch_macroblock_half_420_uyvy, dv_fetch_macroblock_half_411_uyvy},
      {dv_create_input_converter_uyvy_unclamped, dv_fetch_macroblock_half_420_uyvy_unclamped,
       dv_fetch_macroblock_half_411_uyvy_unclamped},
      {dv_create_input_converter_yuy2, dv_fetch_macroblock_half_420_yuy2, dv_fetch_macroblock_half_411_yuy2},
      {dv_create_input_converter_yuy2_unclamped, dv_fetch_macroblock_half_420_yuy2_unclamped,
       dv_fetch_macroblock_half_411_yuy2_unclamped},
      {dv_create_input_converter_bgr3, dv_fetch_macroblock_half_420_bgr3, dv_fetch_macroblock_half_411_bgr3},
      {dv_create_input_converter_bgr3_studio, dv_fetch_macroblock_half_420_bgr3_studio,
       dv_fetch_macroblock_half_411_bgr3_studio},
      {dv_create_input_converter_bgr4, dv_fetch_macroblock_half_420_bgr4, dv_fetch_macroblock_half_411_bgr4},
      {dv_create_input_converter_bgra_over_black, dv_fetch_macroblock_half_420_bgra_over_black,
       dv_fetch_macroblock_half_411_bgra_over_black},
      {dv_create_input_converter_bgr4_studio, dv_fetch_macroblock_half_420_bgr4_studio,
       dv_fetch_macroblock_half_411_bgr4_studio},
      {dv_create_input_converter_bgr4_studio_over_black, dv_fetch_macroblock_half_420_bgr4_studio_over_black,
       dv_fetch_macroblock_half_411_bgr4_studio_over_black},
  };
  std::vector<uint8_t> source(720 * 576 * 4);
  for (const Case& c : cases) {
    for (uint32_t type : {0u, 2u, 3u, 4u, 5u}) {
      ConverterPtr conv(c.factory(0, type));
      // 1440 bytes a line would be enough for 720 pixels of a two-byte format, so for those
      // variants the 50 Mb/s types have to be refused on the width and not on the row bytes.
      const uint32_t result = conv->configure(conv.get(), source.data(), 360 * 4, 360, 576);
      // Type 0 is 4:2:0 and types 2 and 3 are 4:1:1, which share one half-size fetch.
      switch (type) {
        case 0:
          EXPECT_EQ(result, kDVInputConfigured);
          EXPECT_EQ(conv->fetch_macroblock, c.half_420);
          EXPECT_EQ(conv->raw_work_buffer, nullptr);
          break;
        case 2:
        case 3:
          EXPECT_EQ(result, kDVInputConfigured);
          EXPECT_EQ(conv->fetch_macroblock, c.half_411);
          EXPECT_EQ(conv->prepare_frame, dv_prepare_frame_none);
          break;
        default:  // 50 Mb/s has no half size and reads 720 pixels a line
          EXPECT_EQ(result, kDVInputBadSource);
          // A refused converter must not be left with the half-size fetch installed.
          EXPECT_NE(conv->fetch_macroblock, c.half_420);
          break;
      }
    }
  }
}

// Vector row readers against the scalar reference on every macroblock shape.
template <class Format>
void expect_half_fetch_matches_reference(const char* name) {
  // Values on both sides of the clamp limits 16, 235 and 240, around the chroma centre 128, and at
  // the ends of the byte.
  static constexpr uint8_t kEdges[] = {0, 1, 15, 16, 17, 127, 128, 129, 235, 236, 240, 241, 254, 255};
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(static_cast<size_t>(kHalfWidth) * 288 * Format::kBytesPerPixel);
    // Seed 1 fills the picture with arbitrary bytes and seed 2 with edge values only, which random
    // bytes would seldom bring together in one pixel. The generator is seeded explicitly, so a
    // failure repeats on the next run.
    for (uint8_t& b : bytes)
      b = seed == 1 ? static_cast<uint8_t>(random()) : kEdges[random() % sizeof kEdges];
    const DVSourcePicture picture{bytes.data(), static_cast<int32_t>(kHalfWidth * Format::kBytesPerPixel)};
    // These two types reach all three shapes: the 4:2:0 square, the 4:1:1 strip and the 4:1:1
    // right edge. Both code 576 lines, which matches the 288 source lines above.
    for (uint32_t type : {kDVStream420_625, kDVStream411_625}) {
      const DVMacroblockPosition* placement = kDVMacroblockPlacement[type];
      for (uint32_t i = 0; i < dv_placement_set_size(type); ++i) {
        // Both start from zero, so a sample that neither reader writes compares equal and a sample
        // written by just one of them tends to show.
        DVMacroblock want{}, got{};
        const auto [x, y] = placement[i];
        if (type == kDVStream420_625) {
          dv_fetch_half_420<DVRowsScalar<Format>>(picture, x, y, want);
          dv_fetch_half_420<DVRowsSSE2<Format>>(picture, x, y, got);
        } else {
          dv_fetch_half_411<DVRowsScalar<Format>>(picture, x, y, want);
          dv_fetch_half_411<DVRowsSSE2<Format>>(picture, x, y, got);
        }
        // The comparison stops at kDVMacroblockBytesSD, the leading part of the structure.
        ASSERT_EQ(std::memcmp(&want, &got, kDVMacroblockBytesSD), 0)
            << name << " type " << type << " at " << x << "," << y;
      }
    }
  }
}

TEST(InputHalfFetch, VectorReadersMatchScalarReference) {
  // The list calls the generic lambda once for each source format, passing the format as its
  // template argument.
  dvtest::for_each_source_format(
      []<class Format>(const char* name) { expect_half_fetch_matches_reference<Format>(name); });
}

// Whole frames of every variant from a source of exactly 360 pixels a line,
// with an inaccessible page right after its last byte: top-down the fetches
// end at pixel 359 of the last line, bottom-up at pixel 359 of the first.
TEST(InputHalfFetch, WholeFramesReadNoFurtherThanPixel359) {
  // The byte count has to match the variant. With a larger one, the picture would extend past the
  // last pixel fetched, and an over-read would land in ordinary memory unnoticed.
  const std::pair<DVInputConverterFactory, int> variants[] = {
      {dv_create_input_converter_vuya, 4},        {dv_create_input_converter_vuya_over_black, 4},
      {dv_create_input_converter_uyvy, 2},        {dv_create_input_converter_uyvy_unclamped, 2},
      {dv_create_input_converter_yuy2, 2},        {dv_create_input_converter_yuy2_unclamped, 2},
      {dv_create_input_converter_bgr3, 3},        {dv_create_input_converter_bgr3_studio, 3},
      {dv_create_input_converter_bgr4, 4},        {dv_create_input_converter_bgra_over_black, 4},
      {dv_create_input_converter_bgr4_studio, 4}, {dv_create_input_converter_bgr4_studio_over_black, 4},
  };
  for (const auto& [factory, bytes_per_pixel] : variants) {
    for (uint32_t type : {kDVStream420_625, kDVStream411_625, kDVStream411_525}) {
      for (bool bottom_up : {false, true}) {
        dvtest::GuardedPicture pic(kHalfWidth, half_height(type), bytes_per_pixel);
        ConverterPtr conv = configured(factory, type, pic, bottom_up);
        const DVMacroblockPosition* placement = kDVMacroblockPlacement[type];
        for (uint32_t i = 0; i < dv_placement_set_size(type); ++i) {
          // The samples are discarded. The test fails by faulting on the inaccessible page, which
          // a wide load at the last pixel would touch.
          fetch(conv.get(), placement[i].x, placement[i].y);
        }
      }
    }
  }
}

}  // namespace
