// 4:1:1 frame preparation and strip fetch: the chroma filters' impulse
// responses and edges, the slot and right-edge macroblock layouts, every
// variant's conversion, the vector path against the scalar reference, and
// configure's checks of the source and the strip buffer it allocates.
#include <gtest/gtest.h>

#include <algorithm>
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

uint32_t coded_height(uint32_t type) {
  return type == kDVStream411_525 ? 480 : 576;
}

// A converter configured on `pic` and prepared.
ConverterPtr prepared(DVInputConverterFactory factory, uint32_t type, dvtest::GuardedPicture& pic,
                      bool bottom_up = false, uint32_t height = 0) {
  ConverterPtr conv(factory(0, type));
  EXPECT_EQ(conv->configure(conv.get(), pic.top(bottom_up), pic.row_bytes(bottom_up), 720,
                            height ? height : pic.height()),
            kDVInputConfigured);
  EXPECT_NE(conv->prepare_lines, nullptr);
  conv->prepare_frame(conv.get());
  return conv;
}

// Decimated chroma sample m (0-179, centred on pixel 4m) of a picture line,
// found where the fetch delivers it.
uint8_t chroma_sample(DVInputConverter* conv, int block, uint32_t m, uint32_t line) {
  if (m < 176) return fetch(conv, 32 * (m / 8), line & ~7u).block[block][8 * (line % 8) + m % 8];
  const uint32_t half = (line / 8) % 2;
  return fetch(conv, 704, line & ~15u).block[block][8 * (line % 8) + 4 * half + (m - 176)];
}

// One chroma impulse of 255 on line 3 of a black-chroma picture.
struct Impulse {
  uint32_t position;                                  // pixel (4:4:4) or pixel pair (4:2:2)
  std::vector<std::pair<uint32_t, uint8_t>> outputs;  // m and value; all other m give 0
};

void expect_impulse_response(DVInputConverterFactory factory, int bytes_per_pixel, int cb_byte,
                             uint32_t pixels_per_position, const Impulse& impulse) {
  dvtest::GuardedPicture pic(720, 576, bytes_per_pixel, 0);
  pic.pixel(impulse.position * pixels_per_position, 3)[cb_byte] = 255;
  ConverterPtr conv = prepared(factory, kDVStream411_625, pic);
  for (uint32_t m = 0; m < 180; ++m) {
    uint8_t want = 0;
    for (const auto& [at, value] : impulse.outputs) {
      if (at == m) want = value;
    }
    ASSERT_EQ(chroma_sample(conv.get(), kDVBlockCb, m, 3), want)
        << "impulse at " << impulse.position << ", output " << m;
  }
}

TEST(Input411Strip, FiveTapImpulseResponsesOf444Sources) {
  const Impulse cases[] = {
      {200, {{50, 72}}},            // on the centre pixel 4m
      {201, {{50, 64}}},            // one pixel right of it
      {202, {{50, 28}, {51, 28}}},  // halfway between two outputs
      {199, {{50, 64}}},
      {0, {{0, 163}}},  // left edge: (41 x[0] + ... + 30) >> 6
      {1, {{0, 64}}},
      {2, {{0, 28}, {1, 28}}},
      {718, {{179, 28}}},  // the last pixel any output reads
      {719, {}},
  };
  // VUYA: Cb is byte 1 of each pixel.
  for (const Impulse& c : cases) expect_impulse_response(dv_create_input_converter_vuya, 4, 1, 1, c);
}

TEST(Input411Strip, ThreeTapImpulseResponsesOf422Sources) {
  const Impulse cases[] = {
      {100, {{50, 191}}},           // pair 2m
      {101, {{50, 32}, {51, 32}}},  // pair 2m + 1
      {0, {{0, 223}}},              // left edge: (7 c[0] + c[1] + 2) >> 3
      {359, {{179, 32}}},           // the last pair
  };
  // UyVy: Cb is byte 0 of each pixel pair.
  for (const Impulse& c : cases) {
    expect_impulse_response(dv_create_input_converter_uyvy_unclamped, 2, 0, 2, c);
  }
}

// Luma and chroma that tell lines and columns apart.
uint8_t luma_at(uint32_t x, uint32_t line) {
  return static_cast<uint8_t>(x * 3 + line * 7);
}
uint8_t cr_at(uint32_t line) {
  return static_cast<uint8_t>(line + 20);
}
uint8_t cb_at(uint32_t line) {
  return static_cast<uint8_t>(250 - line);
}

void fill_patterned_vuya(dvtest::GuardedPicture& pic, bool bottom_up) {
  for (uint32_t line = 0; line < pic.height(); ++line) {
    for (uint32_t x = 0; x < 720; ++x) {
      uint8_t* p = pic.pixel(x, line, bottom_up);
      p[0] = cr_at(line);
      p[1] = cb_at(line);
      p[2] = luma_at(x, line);
    }
  }
}

TEST(Input411Strip, RegularMacroblockIs32x8WithLumaBlocksSideBySide) {
  for (bool bottom_up : {false, true}) {
    dvtest::GuardedPicture pic(720, 480, 4);
    fill_patterned_vuya(pic, bottom_up);
    ConverterPtr conv = prepared(dv_create_input_converter_vuya, kDVStream411_525, pic, bottom_up);
    for (auto [x, y] : {std::pair{0u, 0u}, {672u, 472u}, {320u, 8u}}) {
      const DVMacroblock mb = fetch(conv.get(), x, y);
      for (uint32_t r = 0; r < 8; ++r) {
        for (uint32_t c = 0; c < 8; ++c) {
          for (int b = 0; b < 4; ++b) {
            ASSERT_EQ(mb.block[kDVBlockY0 + b][8 * r + c], luma_at(x + 8 * b + c, y + r))
                << x << "," << y << " block " << b << " bottom-up " << bottom_up;
          }
          ASSERT_EQ(mb.block[kDVBlockCr][8 * r + c], cr_at(y + r));
          ASSERT_EQ(mb.block[kDVBlockCb][8 * r + c], cb_at(y + r));
        }
      }
    }
  }
}

TEST(Input411Strip, RightEdgeMacroblockTakesTwoStrips) {
  dvtest::GuardedPicture pic(720, 576, 4);
  fill_patterned_vuya(pic, false);
  ConverterPtr conv = prepared(dv_create_input_converter_vuya, kDVStream411_625, pic);
  for (uint32_t y : {16u, 560u}) {
    const DVMacroblock mb = fetch(conv.get(), 704, y);
    for (uint32_t r = 0; r < 8; ++r) {
      for (uint32_t c = 0; c < 8; ++c) {
        // Blocks 0 and 1: lines y..y+7; blocks 2 and 3: lines y+8..y+15.
        ASSERT_EQ(mb.block[kDVBlockY0][8 * r + c], luma_at(704 + c, y + r));
        ASSERT_EQ(mb.block[kDVBlockY1][8 * r + c], luma_at(712 + c, y + r));
        ASSERT_EQ(mb.block[kDVBlockY2][8 * r + c], luma_at(704 + c, y + 8 + r));
        ASSERT_EQ(mb.block[kDVBlockY3][8 * r + c], luma_at(712 + c, y + 8 + r));
        // Chroma columns 0-3 from the upper line, 4-7 from the lower one.
        const uint32_t line = y + r + (c < 4 ? 0 : 8);
        ASSERT_EQ(mb.block[kDVBlockCr][8 * r + c], cr_at(line)) << y << " r" << r << " c" << c;
        ASSERT_EQ(mb.block[kDVBlockCb][8 * r + c], cb_at(line));
      }
    }
  }
}

TEST(Input411Strip, RightEdgeChromaComesFromPixels704To716) {
  // Cr impulses on line 24 at pixels 704 and 712 (outputs 176 and 178).
  dvtest::GuardedPicture pic(720, 576, 4, 0);
  pic.pixel(704, 24)[0] = 255;
  pic.pixel(712, 24)[0] = 255;
  ConverterPtr conv = prepared(dv_create_input_converter_vuya, kDVStream411_625, pic);
  const DVMacroblock mb = fetch(conv.get(), 704, 16);
  // Line 24 is row 0 of the lower half: columns 4-7; line 16 (columns 0-3) is flat.
  const uint8_t want[8] = {0, 0, 0, 0, 72, 0, 72, 0};
  EXPECT_EQ(std::memcmp(mb.block[kDVBlockCr], want, 8), 0);
  EXPECT_EQ(mb.block[kDVBlockCb][4], 0);
}

// Every variant through its factory: one uniform colour gives the
// single-pixel result in every sample of every macroblock of the frame.
TEST(Input411Strip, EveryVariantConvertsAUniformPicture) {
  struct Case {
    const char* name;
    DVInputConverterFactory factory;
    DVInputPrepareFrame prepare;
    int bytes_per_pixel;
    std::vector<uint8_t> group;  // repeated over the picture
    uint8_t y, cb, cr;
  };
  const Case cases[] = {
      {"vuya", dv_create_input_converter_vuya, dv_prepare_frame_411_vuya, 4, {90, 60, 200, 7}, 200, 60, 90},
      {"vuya_over_black",
       dv_create_input_converter_vuya_over_black,
       dv_prepare_frame_411_vuya_over_black,
       4,
       {90, 60, 200, 0},
       16,
       128,
       128},
      {"uyvy",
       dv_create_input_converter_uyvy,
       dv_prepare_frame_411_uyvy,
       2,
       {0, 255, 250, 255},
       235,
       16,
       240},
      {"uyvy_unclamped",
       dv_create_input_converter_uyvy_unclamped,
       dv_prepare_frame_411_uyvy_unclamped,
       2,
       {0, 255, 250, 255},
       255,
       0,
       250},
      {"yuy2",
       dv_create_input_converter_yuy2,
       dv_prepare_frame_411_yuy2,
       2,
       {10, 100, 10, 245},
       16,
       100,
       240},
      {"yuy2_unclamped",
       dv_create_input_converter_yuy2_unclamped,
       dv_prepare_frame_411_yuy2_unclamped,
       2,
       {10, 100, 10, 245},
       10,
       100,
       245},
      {"bgr3 red", dv_create_input_converter_bgr3, dv_prepare_frame_411_bgr3, 3, {0, 0, 255}, 81, 90, 240},
      {"bgr3_studio red",
       dv_create_input_converter_bgr3_studio,
       dv_prepare_frame_411_bgr3_studio,
       3,
       {0, 0, 255},
       76,
       84,
       255},
      {"bgr4 blue",
       dv_create_input_converter_bgr4,
       dv_prepare_frame_411_bgr4,
       4,
       {255, 0, 0, 9},
       41,
       240,
       110},
      {"bgra_over_black",
       dv_create_input_converter_bgra_over_black,
       dv_prepare_frame_411_bgra_over_black,
       4,
       {50, 60, 70, 0},
       17,
       128,
       128},
      {"bgr4_studio blue",
       dv_create_input_converter_bgr4_studio,
       dv_prepare_frame_411_bgr4_studio,
       4,
       {255, 0, 0, 9},
       29,
       255,
       107},
      {"bgr4_studio_over_black",
       dv_create_input_converter_bgr4_studio_over_black,
       dv_prepare_frame_411_bgr4_studio_over_black,
       4,
       {50, 60, 70, 0},
       16,
       128,
       128},
  };
  for (const Case& c : cases) {
    for (uint32_t type : {kDVStream411_625, kDVStream411_525}) {
      dvtest::GuardedPicture pic(720, coded_height(type), c.bytes_per_pixel);
      for (size_t i = 0; i < pic.size(); ++i) pic.bytes()[i] = c.group[i % c.group.size()];
      ConverterPtr conv(c.factory(0, type));
      ASSERT_EQ(conv->prepare_frame, c.prepare) << c.name;
      ASSERT_EQ(conv->fetch_macroblock, dv_fetch_macroblock_411) << c.name;
      conv = prepared(c.factory, type, pic);
      const DVMacroblockPosition* placement = kDVMacroblockPlacement[type];
      for (uint32_t i = 0; i < dv_placement_set_size(type); ++i) {
        const DVMacroblock mb = fetch(conv.get(), placement[i].x, placement[i].y);
        for (int s = 0; s < 64; ++s) {
          for (int b = 0; b < 4; ++b) ASSERT_EQ(mb.block[b][s], c.y) << c.name;
          ASSERT_EQ(mb.block[kDVBlockCr][s], c.cr) << c.name << " at " << placement[i].x;
          ASSERT_EQ(mb.block[kDVBlockCb][s], c.cb) << c.name << " at " << placement[i].x;
        }
      }
    }
  }
}

TEST(Input411Strip, ClampComesBeforeTheDecimation) {
  // Cb 0 and 255 in alternate pairs: clamped to 16 and 240 first, so output
  // 40 (on a 0) is (240 + 6 x 16 + 240 + 2) >> 3, not (255 + 0 + 255 + 2) >> 3.
  for (auto [factory, want] :
       {std::pair{DVInputConverterFactory{dv_create_input_converter_uyvy}, uint8_t{72}},
        {dv_create_input_converter_uyvy_unclamped, uint8_t{64}}}) {
    dvtest::GuardedPicture pic(720, 576, 2, 128);
    for (uint32_t pair = 0; pair < 360; ++pair) pic.pixel(2 * pair, 0)[0] = pair % 2 ? 255 : 0;
    ConverterPtr conv = prepared(factory, kDVStream411_625, pic);
    // Output m at pair 2m: (c[2m-1] + 6 c[2m] + c[2m+1] + 2) >> 3.
    EXPECT_EQ(chroma_sample(conv.get(), kDVBlockCb, 40, 0), want);
  }
}

// The vector chunk converters against the scalar reference over whole
// frames of random and turning-point values.
template <class Format>
void expect_prepare_matches_reference(const char* name) {
  static constexpr uint8_t kEdges[] = {0, 1, 15, 16, 17, 127, 128, 129, 235, 236, 240, 241, 254, 255};
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(static_cast<size_t>(720) * 576 * Format::kBytesPerPixel);
    for (uint8_t& b : bytes)
      b = seed == 1 ? static_cast<uint8_t>(random()) : kEdges[random() % sizeof kEdges];
    const DVSourcePicture picture{bytes.data(), 720 * Format::kBytesPerPixel};
    std::vector<uint8_t> want(dv_strip_buffer_bytes(576), 0), got(want.size(), 0);
    dv_prepare_strips<typename DV411ChunkOf<Format, DVKernel::kScalarReference>::type>(picture, 576,
                                                                                       want.data());
    dv_prepare_strips<typename DV411ChunkOf<Format>::type>(picture, 576, got.data());
    ASSERT_EQ(want, got) << name << " seed " << seed;
  }
}

TEST(Input411Strip, VectorPreparationMatchesScalarReference) {
  dvtest::for_each_source_format(
      []<class Format>(const char* name) { expect_prepare_matches_reference<Format>(name); });
}

// The AVX2 and AVX-512 passes of the packed 4:2:2 formats against the scalar reference:
// random and turning-point bytes, both coded heights and heights of part
// strips, rows an odd number of pixels longer than 720, bottom-up rows (the
// guard page shows any read past the source), whole frames and uneven bands.
using DVPrepareLines = void (*)(const DVSourcePicture&, uint32_t, uint32_t, uint32_t, uint8_t*);

template <class Format>
void expect_fast_prepare_matches_reference(DVPrepareLines prepare, const char* name) {
  static constexpr uint8_t kEdges[] = {0, 1, 15, 16, 17, 127, 128, 129, 235, 236, 240, 241, 254, 255};
  struct Shape {
    uint32_t width, height;
    bool bottom_up;
  };
  for (const Shape shape : {Shape{720, 576, false}, {720, 480, true}, {723, 483, false}, {721, 579, true}}) {
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      std::mt19937 random(seed);
      dvtest::GuardedPicture pic(shape.width, shape.height, 2);
      for (size_t i = 0; i < pic.size(); ++i)
        pic.bytes()[i] = seed == 1 ? static_cast<uint8_t>(random()) : kEdges[random() % sizeof kEdges];
      const DVSourcePicture picture{pic.top(shape.bottom_up), pic.row_bytes(shape.bottom_up)};
      std::vector<uint8_t> want(dv_strip_buffer_bytes(shape.height), 0), got(want.size(), 0);
      dv_prepare_strips<typename DV411ChunkOf<Format, DVKernel::kScalarReference>::type>(picture, shape.height,
                                                                                         want.data());
      prepare(picture, shape.height, 0, shape.height, got.data());
      ASSERT_EQ(want, got) << name << " " << shape.width << "x" << shape.height << " seed " << seed;
      std::fill(got.begin(), got.end(), 0);
      for (uint32_t first = 0; first < shape.height; first += 37)
        prepare(picture, shape.height, first, first + 37, got.data());
      ASSERT_EQ(want, got) << name << " bands " << shape.width << "x" << shape.height << " seed " << seed;
    }
  }
}

template <class Format>
void expect_avx2_and_avx512_match_reference(const char* name) {
  if (dv_strip_411_has_avx2())
    expect_fast_prepare_matches_reference<Format>(dv_prepare_strip_lines_avx2<Format>, name);
  if (dv_strip_411_has_avx512())
    expect_fast_prepare_matches_reference<Format>(dv_prepare_strip_lines_avx512<Format>, name);
}

TEST(Input411Strip, Avx2AndAvx512PreparationsMatchScalarReference) {
  if (!dv_strip_411_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  expect_avx2_and_avx512_match_reference<DVSourceUyvy>("uyvy");
  expect_avx2_and_avx512_match_reference<DVSourceUyvyUnclamped>("uyvy_unclamped");
  expect_avx2_and_avx512_match_reference<DVSourceYuy2>("yuy2");
  expect_avx2_and_avx512_match_reference<DVSourceYuy2Unclamped>("yuy2_unclamped");
}

// The vector decimators against the one-sample reference over whole staging
// lines, guards included.
template <class Decimator>
void expect_decimation_matches_reference(const char* name) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    DVChromaStaging<Decimator> staging;
    for (int i = 0; i < staging.kSamples; ++i) {
      staging.samples()[i] = round % 2 ? static_cast<uint8_t>(random()) : (random() % 2 ? 255 : 0);
    }
    staging.fill_guards();
    for (int m0 = 0; m0 < kDVDecimatedPerLine; m0 += 8) {
      uint8_t got[8];
      Decimator::decimate8(staging.samples(), m0, got);
      for (int j = 0; j < 8; ++j)
        ASSERT_EQ(got[j], Decimator::at(staging.samples(), m0 + j)) << name << " m " << m0 + j;
    }
  }
}

TEST(Input411Strip, VectorDecimationMatchesReference) {
  expect_decimation_matches_reference<DVDecimate5Tap>("5-tap");
  expect_decimation_matches_reference<DVDecimate3Tap>("3-tap");
}

TEST(Input411Strip, ConfigureChecksTheSourceBeforeAllocating) {
  struct Case {
    const char* name;
    uint32_t type, width, height;
    int32_t row_bytes;  // 0: width x 4
    uint32_t result;
    bool half_size;
  };
  const Case cases[] = {
      {"625/50 full size", 2, 720, 576, 0, kDVInputConfigured, false},
      {"525/60 full size", 3, 720, 480, 0, kDVInputConfigured, false},
      {"taller than coded", 2, 720, 580, 0, kDVInputConfigured, false},
      {"wider than coded", 3, 1920, 1080, 0, kDVInputConfigured, false},
      {"625/50 at 720x288", 2, 720, 288, 0, kDVInputBadSource, false},
      {"625/50 at 720x480", 2, 720, 480, 0, kDVInputBadSource, false},
      {"525/60 one line short", 3, 720, 479, 0, kDVInputBadSource, false},
      {"719 wide", 3, 719, 480, 0, kDVInputBadSource, false},
      {"row bytes one short", 2, 720, 576, 2879, kDVInputBadSource, false},
      {"bottom-up", 3, 720, 480, -2880, kDVInputConfigured, false},
      {"half size 525/60", 3, 360, 240, 0, kDVInputConfigured, true},
      {"half size 625/50", 2, 360, 288, 0, kDVInputConfigured, true},
      {"half size, taller source", 3, 360, 480, 0, kDVInputConfigured, true},
      {"half size one line short", 2, 360, 287, 0, kDVInputBadSource, true},
      {"half size row bytes one short", 3, 360, 240, 1439, kDVInputBadSource, true},
  };
  std::vector<uint8_t> source(1920 * 1080 * 4);
  for (const Case& c : cases) {
    ConverterPtr conv(dv_create_input_converter_bgr4(0, c.type));
    const int32_t row_bytes = c.row_bytes ? c.row_bytes : static_cast<int32_t>(c.width * 4);
    const uint8_t* top = row_bytes < 0 ? source.data() + (c.height - 1) * 2880 : source.data();
    EXPECT_EQ(conv->configure(conv.get(), top, row_bytes, c.width, c.height), c.result) << c.name;
    EXPECT_EQ(conv->fetch_macroblock,
              c.half_size ? dv_fetch_macroblock_half_411_bgr4 : dv_fetch_macroblock_411)
        << c.name;
    EXPECT_EQ(conv->prepare_frame, c.half_size ? dv_prepare_frame_none : dv_prepare_frame_411_bgr4) << c.name;
    if (c.result != kDVInputConfigured) {
      EXPECT_EQ(conv->raw_work_buffer, nullptr) << c.name;
      EXPECT_EQ(conv->aligned_work_buffer, nullptr) << c.name;
      continue;
    }
    // The strip buffer: 384 bytes past the first 16-byte boundary.
    ASSERT_NE(conv->raw_work_buffer, nullptr) << c.name;
    const ptrdiff_t offset = conv->aligned_work_buffer - conv->raw_work_buffer;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(conv->aligned_work_buffer) % 16, 0u) << c.name;
    EXPECT_GE(offset, 384) << c.name;
    EXPECT_LT(offset, 400) << c.name;
    EXPECT_EQ(conv->release_buffer(conv.get()), 0u);
    EXPECT_EQ(conv->raw_work_buffer, nullptr);
  }
  EXPECT_EQ(dv_strip_buffer_bytes(480), 530704u);
  EXPECT_EQ(dv_strip_buffer_bytes(576), 636688u);
}

// The preparation reads 720 pixels of height / 8 whole strips and nothing
// after them: a source that ends at the last line of the last whole strip
// (guard page after it) is prepared for heights up to 7 lines more.
TEST(Input411Strip, PreparationReadsWholeStripsInsideTheSource) {
  for (auto [factory, bytes_per_pixel] :
       {std::pair{DVInputConverterFactory{dv_create_input_converter_bgr3_studio}, 3},
        {dv_create_input_converter_yuy2, 2},
        {dv_create_input_converter_bgra_over_black, 4}}) {
    for (bool bottom_up : {false, true}) {
      dvtest::GuardedPicture pic(720, 576, bytes_per_pixel);
      ConverterPtr conv = prepared(factory, kDVStream411_625, pic, bottom_up, bottom_up ? 576 : 580);
      const DVMacroblockPosition* placement = kDVMacroblockPlacement[kDVStream411_625];
      for (uint32_t i = 0; i < dv_placement_set_size(kDVStream411_625); ++i) {
        fetch(conv.get(), placement[i].x, placement[i].y);
      }
    }
  }
}

// The workers prepare the strips in bands of rows split as the encoder
// splits them (uneven, not on strip boundaries, past the last whole strip):
// every macroblock fetches as after the whole-frame pass.
TEST(Input411Strip, BandsOfRowsPrepareTheWholeFramePass) {
  std::mt19937 random(41);
  for (uint32_t type : {kDVStream411_625, kDVStream411_525}) {
    for (uint32_t height : {coded_height(type), coded_height(type) + 5}) {
      dvtest::GuardedPicture pic(720, height, 2);
      for (size_t i = 0; i < pic.size(); ++i) pic.bytes()[i] = static_cast<uint8_t>(random());
      ConverterPtr whole = prepared(dv_create_input_converter_uyvy, type, pic, false, height);
      const DVMacroblockPosition* placement = kDVMacroblockPlacement[type];
      for (uint32_t workers : {1u, 3u, 7u, 8u}) {
        ConverterPtr banded(dv_create_input_converter_uyvy(0, type));
        ASSERT_EQ(banded->configure(banded.get(), pic.top(false), pic.row_bytes(false), 720, height),
                  kDVInputConfigured);
        // Last band first: a band that wrote past its own lines would show.
        for (uint32_t w = workers; w-- > 0;) {
          const uint32_t first = w * height / workers, end = (w + 1) * height / workers;
          banded->prepare_lines(banded.get(), first, end - first);
        }
        for (uint32_t i = 0; i < dv_placement_set_size(type); ++i) {
          const DVMacroblock got = fetch(banded.get(), placement[i].x, placement[i].y);
          const DVMacroblock want = fetch(whole.get(), placement[i].x, placement[i].y);
          ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << type << " " << height << " " << workers << " " << i;
        }
      }
    }
  }
}

}  // namespace
