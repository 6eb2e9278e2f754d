// The VUYA, 24/32-bit RGB and 16-bit RGB output converters driven directly:
// the colour tables, the worked values of every path (store formula, line
// pass, 4:1:1 frame pass with its luma floor, 16-bit table and dither), the
// dither patterns, the 4:1:1 chroma interpolation, black lines and the
// fourth byte.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dv/core/placement.h"
#include "dv/core/stream_type.h"
#include "dv/output/output_converters.h"
#include "dv/output/output_kernels.h"
#include "dv/output/rgb_tables.h"

namespace {

using Factory = DVOutputConverterFactory;

// A format: its factory and bytes per pixel.
struct Format {
  const char* name;
  Factory factory;
  uint32_t bytes;
};

const Format kVuya{"VUYA", dv_create_output_converter_vuya, 4};
const Format kBgr3{"BGR3", dv_create_output_converter_bgr3, 3};
const Format kR24C{"R24C", dv_create_output_converter_bgr3_studio, 3};
const Format kBgr4{"BGR4", dv_create_output_converter_bgr4, 4};
const Format kR32C{"R32C", dv_create_output_converter_bgr4_studio, 4};
const Format kR555{"R555", dv_create_output_converter_rgb555, 2};
const Format kR565{"R565", dv_create_output_converter_rgb565, 2};

// One way a macroblock reaches the picture.
struct Path {
  const char* name;
  uint32_t type, half, letterbox, width, height;
};

const Path kPaths[] = {
    {"4:2:0 full", kDVStream420_625, 0, 0, 720, 576},
    {"4:2:0 half", kDVStream420_625, 1, 0, 360, 288},
    {"4:2:0 half letterbox", kDVStream420_625, 1, 1, 360, 288},
    {"4:1:1 full", kDVStream411_525, 0, 0, 720, 480},
    {"4:1:1 half", kDVStream411_625, 1, 0, 360, 288},
    {"4:1:1 half letterbox", kDVStream411_525, 1, 1, 360, 240},
    {"DV50 full", kDVStream50_625, 0, 0, 720, 576},
    {"DV50 half", kDVStream50_525, 1, 0, 360, 240},
    {"720p direct", kDVStream720_60, 0, 0, 960, 720},
    {"720p half direct", kDVStream720_50, 1, 0, 480, 360},
    {"1080i60 direct", kDVStream1080_60, 0, 0, 1280, 1080},
    {"1080i50 direct", kDVStream1080_50, 0, 0, 1440, 1080},
    {"720p widening", kDVStream720_50, 0, 0, 1280, 720},
    {"720p half widening", kDVStream720_60, 1, 0, 640, 360},
    {"1080i60 widening", kDVStream1080_60, 0, 0, 1920, 1080},
    {"1080i50 widening", kDVStream1080_50, 0, 0, 1920, 1080},
};

DVMacroblock uniform_macroblock(uint32_t type, uint8_t y, uint8_t cb, uint8_t cr) {
  DVMacroblock mb;
  for (auto& block : mb.block) std::memset(block, y, 64);
  const bool hd = (type & (kDVStreamBit720 | kDVStreamBit1080)) != 0;
  if (hd) {
    std::memset(mb.block[kDVBlockCr0], cr, 128);
    std::memset(mb.block[kDVBlockCb0], cb, 128);
  } else {
    std::memset(mb.block[kDVBlockCr], cr, 64);
    std::memset(mb.block[kDVBlockCb], cb, 64);
  }
  return mb;
}

// A converter of one format on one path, with a destination of its own.
class Picture {
 public:
  Picture(const Format& format, const Path& path)
      : format_(format),
        path_(path),
        row_bytes_(static_cast<int32_t>(format.bytes * path.width)),
        bytes_(size_t(row_bytes_) * path.height, 0xAB),
        c_(format.factory(0, path.type, path.half, path.letterbox)) {
    EXPECT_EQ(c_->configure(c_, bytes_.data(), row_bytes_, path.width, path.height), kDVOutputConfigured)
        << format.name << " " << path.name;
  }
  ~Picture() { c_->destroy(c_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  void store(uint32_t x, uint32_t y, DVMacroblock mb) { c_->store_macroblock(c_, x, y, &mb); }
  // Stores the macroblocks at the picture's top-left (enough for the probes
  // below to see only them) and runs the frame's passes.
  void store_top_left(const DVMacroblock& mb) {
    const bool hd = (path_.type & (kDVStreamBit720 | kDVStreamBit1080)) != 0;
    for (uint32_t y = 0; y < (hd ? 32u : 16u); y += (hd || path_.type == kDVStream420_625 ? 16 : 8)) {
      for (uint32_t x = 0; x < 64; x += dv_is_411(path_.type) ? 32 : 16) store(x, y, mb);
    }
    finish();
  }
  void finish() {
    if (c_->convert_lines) {
      c_->convert_lines(c_, 0, path_.height);
    } else {
      c_->finish_frame(c_);
    }
  }
  // Pixel (x, row) below the picture origin.
  std::vector<uint8_t> at(uint32_t x, uint32_t row) const {
    const uint8_t* p = c_->picture_origin + ptrdiff_t(row) * row_bytes_ + format_.bytes * x;
    return {p, p + format_.bytes};
  }
  uint16_t word(uint32_t x, uint32_t row) const {
    const std::vector<uint8_t> p = at(x, row);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  DVOutputConverter* converter() const { return c_; }

 private:
  const Format& format_;
  const Path& path_;
  int32_t row_bytes_;
  std::vector<uint8_t> bytes_;
  DVOutputConverter* c_;
};

bool is_strip_pass(const Path& path) {
  return dv_is_411(path.type) && !path.half;
}

// ---- tables ---------------------------------------------------------------------------

TEST(RgbTables, TellingEntriesAndTheRules) {
  struct Entry {
    const std::array<DVRGBLookupEntry, 256>* section;
    int index;
    DVRGBLookupEntry expect;
  } entries[] = {
      {&kDVRGBLookup.luma, 0, {-1161, -1162, -1161, 0}},
      {&kDVRGBLookup.luma, 16, {31, 30, 31, 0}},
      {&kDVRGBLookup.luma, 17, {105, 105, 105, 0}},
      {&kDVRGBLookup.luma, 128, {8377, 8377, 8377, 0}},
      {&kDVRGBLookup.luma, 235, {16351, 16350, 16350, 0}},
      {&kDVRGBLookup.luma, 255, {17841, 17841, 17841, 0}},
      {&kDVRGBLookup.cb, 0, {-16525, 3209, 0, 0}},
      {&kDVRGBLookup.cb, 128, {1, 0, 0, 0}},
      {&kDVRGBLookup.cb, 129, {130, -26, 0, 0}},
      {&kDVRGBLookup.cb, 255, {16398, -3185, 0, 0}},
      {&kDVRGBLookup.cr, 0, {0, 6659, -13074, 0}},
      {&kDVRGBLookup.cr, 128, {0, 0, 1, 0}},
      {&kDVRGBLookup.cr, 129, {0, -53, 103, 0}},
      {&kDVRGBLookup.cr, 255, {0, -6608, 12974, 0}},
  };
  for (const Entry& e : entries) {
    const DVRGBLookupEntry& got = (*e.section)[e.index];
    EXPECT_EQ(got.b, e.expect.b) << e.index;
    EXPECT_EQ(got.g, e.expect.g) << e.index;
    EXPECT_EQ(got.r, e.expect.r) << e.index;
    EXPECT_EQ(got.zero, 0) << e.index;
  }
  // Luma within one unit of 74.5205 (Y - 16) + 31, G and R the B part or one less.
  for (int y = 0; y < 256; ++y) {
    const DVRGBLookupEntry& e = kDVRGBLookup.luma[y];
    const int rule = static_cast<int>(74.5205 * (y - 16)) + 31;
    EXPECT_LE(std::abs(e.b - rule), 1) << y;
    EXPECT_TRUE(e.g == e.b || e.g == e.b - 1) << y;
    EXPECT_TRUE(e.r == e.b || e.r == e.b - 1) << y;
    EXPECT_EQ(kDVRGBLookup.cb[y].r, 0);
    EXPECT_EQ(kDVRGBLookup.cr[y].b, 0);
  }
}

// ---- worked values on every path ---------------------------------------------------------

struct Worked {
  const Format* format;
  uint8_t y, cb, cr;
  std::vector<uint8_t> expect;        // every path but the exception below
  std::vector<uint8_t> strip_expect;  // the 4:1:1 frame pass, when it differs
};

TEST(RgbOutput, WorkedValuesOnEveryPath) {
  const Worked cases[] = {
      {&kBgr3, 16, 128, 128, {0, 0, 0}, {}},
      {&kBgr3, 235, 128, 128, {255, 255, 255}, {}},
      {&kBgr3, 128, 128, 128, {130, 130, 130}, {}},
      {&kBgr3, 8, 128, 128, {0, 0, 0}, {}},
      {&kBgr3, 10, 128, 200, {0, 0, 108}, {0, 0, 115}},  // luma floored at 16 in the frame pass
      {&kBgr3, 255, 255, 128, {255, 229, 255}, {}},      // blue saturates, never wraps
      {&kBgr3, 81, 90, 240, {0, 0, 254}, {}},
      {&kR24C, 16, 128, 128, {16, 16, 16}, {}},
      {&kR24C, 235, 128, 128, {235, 235, 235}, {}},
      {&kR24C, 128, 128, 128, {128, 128, 128}, {}},
      {&kR24C, 15, 128, 128, {15, 15, 15}, {}},
      {&kR24C, 81, 90, 240, {15, 16, 235}, {}},
      {&kBgr4, 128, 128, 128, {130, 130, 130, 255}, {}},
      {&kBgr4, 255, 255, 128, {255, 229, 255, 255}, {}},
      {&kR32C, 128, 128, 128, {128, 128, 128, 255}, {}},
      {&kVuya, 0, 255, 7, {7, 255, 0, 255}, {}},
      {&kVuya, 255, 0, 128, {128, 0, 255, 255}, {}},
  };
  for (const Path& path : kPaths) {
    for (const Worked& k : cases) {
      Picture picture(*k.format, path);
      picture.store_top_left(uniform_macroblock(path.type, k.y, k.cb, k.cr));
      const std::vector<uint8_t>& expect =
          is_strip_pass(path) && !k.strip_expect.empty() ? k.strip_expect : k.expect;
      for (const uint32_t x : {2u, 3u}) {
        EXPECT_EQ(picture.at(x, 2), expect) << k.format->name << " " << path.name << " Y " << int(k.y)
                                            << " Cb " << int(k.cb) << " Cr " << int(k.cr) << " x " << x;
      }
    }
  }
}

// 16-bit words: even pixels undithered, odd ones dithered, on the paths
// whose pattern is odd columns in every row.
TEST(RgbOutput, SixteenBitWordsWithAndWithoutDither) {
  struct Case {
    uint8_t y, cb, cr;
    uint16_t r555[2], r565[2];  // even, odd pixel
  } cases[] = {
      {16, 128, 128, {0x0000, 0x0000}, {0x0000, 0x0000}},
      {235, 128, 128, {0x7FFF, 0x7FFF}, {0xFFFF, 0xFFFF}},
      {128, 128, 128, {0x4210, 0x4210}, {0x8410, 0x8410}},
      {132, 128, 128, {0x4210, 0x4631}, {0x8430, 0x8C51}},
      {81, 90, 240, {0x7C00, 0x7C00}, {0xF800, 0xF800}},
      {145, 54, 34, {0x03E0, 0x03E0}, {0x07E0, 0x07E0}},
      {41, 240, 110, {0x001F, 0x001F}, {0x001F, 0x001F}},
      {0, 128, 128, {0x0000, 0x0000}, {0x0000, 0x0000}},
      {255, 255, 128, {0x7F9F, 0x7F9F}, {0xFF3F, 0xFF3F}},  // blue saturates, never wraps
  };
  for (const Path& path : kPaths) {
    // The 4:2:0 and 4:1:1 half-size patterns are checked on their own below.
    if (path.type == kDVStream420_625 || (dv_is_411(path.type) && path.half)) continue;
    for (const Case& k : cases) {
      for (const Format* format : {&kR555, &kR565}) {
        Picture picture(*format, path);
        picture.store_top_left(uniform_macroblock(path.type, k.y, k.cb, k.cr));
        const uint16_t* expect = format == &kR555 ? k.r555 : k.r565;
        EXPECT_EQ(picture.word(2, 3), expect[0]) << format->name << " " << path.name << " Y " << int(k.y);
        EXPECT_EQ(picture.word(3, 3), expect[1]) << format->name << " " << path.name << " Y " << int(k.y);
        EXPECT_EQ(picture.word(5, 3) & 0x8000, format == &kR555 ? 0 : expect[1] & 0x8000);
      }
    }
  }
}

// Y 132 on neutral chroma shows the pattern: 0x4210 plain, 0x4631 dithered.
TEST(RgbOutput, DitherPatternPerKernel) {
  auto dithered_pattern = [](const Path& path, uint32_t rows, uint32_t columns) {
    Picture picture(kR555, path);
    picture.store(0, 0, uniform_macroblock(path.type, 132, 128, 128));
    std::string pattern;
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t x = 0; x < columns; ++x) {
        const uint16_t w = picture.word(x, r);
        EXPECT_TRUE(w == 0x4210 || w == 0x4631) << path.name << " " << r << " " << x;
        pattern += w == 0x4631 ? '#' : '.';
      }
      pattern += '/';
    }
    return pattern;
  };
  // 4:2:0 full: rows 0, 1 (mod 4) odd columns, rows 2, 3 even ones.
  EXPECT_EQ(dithered_pattern(kPaths[0], 8, 4), ".#.#/.#.#/#.#./#.#./.#.#/.#.#/#.#./#.#./");
  // 4:2:0 half: by source row; letterbox keeps each row's own pattern (row 3 is source row 4).
  EXPECT_EQ(dithered_pattern(kPaths[1], 4, 4), ".#.#/#.#./.#.#/#.#./");
  EXPECT_EQ(dithered_pattern(kPaths[2], 5, 4), ".#.#/#.#./.#.#/.#.#/#.#./");
  // 4:1:1 half: columns 1 and 2 of every 4.
  EXPECT_EQ(dithered_pattern(kPaths[4], 2, 8), ".##..##./.##..##./");
  EXPECT_EQ(dithered_pattern(kPaths[5], 2, 8), ".##..##./.##..##./");
}

TEST(RgbOutput, FourOneOneHalfSizeRightEdgeDithersLikeItsRow) {
  Picture picture(kR565, kPaths[4]);
  picture.store(704, 0, uniform_macroblock(kDVStream411_625, 132, 128, 128));
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t x = 0; x < 8; ++x) {
      const bool dithered = x % 4 == 1 || x % 4 == 2;
      EXPECT_EQ(picture.word(352 + x, r), dithered ? 0x8C51 : 0x8430) << r << " " << x;
    }
  }
}

// ---- 4:1:1 full size: chroma interpolated to every pixel -------------------------------

TEST(RgbOutput, FourOneOneFrameInterpolatesChromaPerPixel) {
  const Path& path = kPaths[3];
  Picture picture(kVuya, path);
  DVMacroblock mb = uniform_macroblock(path.type, 100, 128, 128);
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 8; ++i) mb.block[kDVBlockCb][8 * r + i] = static_cast<uint8_t>(40 + 16 * i);
  }
  picture.store(0, 0, mb);
  picture.finish();
  // Sample 2 (72) between 56 and 88 lands on pixel 8; 4i - 1 and 4i + 1
  // bend with the slopes, 4i + 2 is the mean with the next sample.
  const uint8_t expect[] = {69, 72, 76, 80, 85};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(picture.at(7 + i, 5)[1], expect[i]) << 7 + i;
  // Slot 0's left neighbour is its own first sample: 40 sharpened against 40 and 56.
  EXPECT_EQ(picture.at(0, 0)[1], 35);
  EXPECT_EQ(picture.at(31, 0)[1], 152);  // no right neighbour stored: the last sample stands in
  EXPECT_EQ(picture.at(32, 0), std::vector<uint8_t>(4, 0xAB));  // unfilled slots stay as they were
}

TEST(RgbOutput, FourOneOneFrameRightEdgeEndsOnTheLastSample) {
  const Path& path = kPaths[3];
  Picture picture(kBgr4, path);
  DVMacroblock edge = uniform_macroblock(path.type, 128, 128, 128);
  for (int r = 0; r < 8; ++r) {
    const uint8_t cr[8] = {128, 128, 128, 200, 60, 60, 60, 60};
    std::memcpy(&edge.block[kDVBlockCr][8 * r], cr, 8);
  }
  picture.store(704, 0, edge);
  picture.finish();
  Picture flat(kBgr4, path);
  flat.store(704, 0, uniform_macroblock(path.type, 128, 128, 200));
  flat.finish();
  // Column 719 takes the copies of the edge's fourth sample (upper half) ...
  EXPECT_EQ(picture.at(719, 3), flat.at(719, 3));
  EXPECT_EQ(picture.at(719, 3)[3], 255);
  // ... and column 704 of the lower half its first one.
  Picture low(kBgr4, path);
  low.store(704, 0, uniform_macroblock(path.type, 128, 128, 60));
  low.finish();
  EXPECT_EQ(picture.at(704, 12), low.at(704, 12));
}

// ---- black lines and the fourth byte ----------------------------------------------------

TEST(RgbOutput, BlackLinesPerFormat) {
  struct Case {
    const Format* format;
    std::vector<uint8_t> pixel;
  } cases[] = {
      {&kVuya, {128, 128, 0, 255}}, {&kBgr3, {0, 0, 0}}, {&kR24C, {0, 0, 0}}, {&kBgr4, {0, 0, 0, 0}},
      {&kR32C, {0, 0, 0, 0}},       {&kR555, {0, 0}},    {&kR565, {0, 0}},
  };
  for (const Case& k : cases) {
    for (const uint32_t half : {0u, 1u}) {
      DVOutputConverter* c = k.format->factory(0, kDVStream420_625, half, 0);
      const uint32_t pixels = half ? 360 : 720;
      std::vector<uint8_t> line(k.format->bytes * (pixels + 1), 0xAB);
      c->fill_line(line.data());
      c->destroy(c);
      for (uint32_t x = 0; x < pixels; ++x) {
        ASSERT_EQ(0, std::memcmp(&line[k.format->bytes * x], k.pixel.data(), k.format->bytes))
            << k.format->name << " " << x;
      }
      EXPECT_EQ(line[k.format->bytes * pixels], 0xAB) << k.format->name;
    }
  }
}

// Every picture pixel of the 32-bit formats has X = 255, on every path
// (the 720p half-size path included); border lines are 0, 0, 0, 0.
TEST(RgbOutput, FourthByteIsOpaqueOnEveryPath) {
  for (const Path& path : kPaths) {
    for (const Format* format : {&kBgr4, &kR32C, &kVuya}) {
      Picture picture(*format, path);
      picture.store_top_left(uniform_macroblock(path.type, 200, 30, 220));
      for (uint32_t r = 0; r < 4; ++r) {
        for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(picture.at(x, r)[3], 255) << path.name << " " << x;
      }
    }
  }
  Picture borders(kBgr4, kPaths[2]);  // 4:2:0 half letterbox: 36 border rows above
  borders.finish();
  const uint8_t* top = borders.bytes().data();
  EXPECT_TRUE(std::all_of(top, top + 4 * 360 * 36, [](uint8_t b) { return b == 0; }));
}

// ---- SSE2 against the portable reference --------------------------------------------------

template <class Pack>
DVOutputConverter* create_with(uint32_t, uint32_t type, uint32_t half, uint32_t letterbox) {
  return dv_create_output_converter_with<Pack>(type, half, letterbox);
}

// Random samples (extremes included) through every path, SSE2 and reference.
template <class Pixel>
void expect_same_bytes(const char* name, uint32_t bytes) {
  uint32_t seed = 1;
  for (const Path& path : kPaths) {
    const Format fast{name, create_with<DVPackPixels<Pixel, true>>, bytes};
    const Format slow{name, create_with<DVPackPixels<Pixel, false>>, bytes};
    Picture a(fast, path), b(slow, path);
    std::mt19937 random(seed++);
    const DVMacroblockPosition* placement = kDVMacroblockPlacement[path.type];
    for (uint32_t i = 0; i < dv_placement_set_size(path.type); ++i) {
      if (placement[i].x == kDVNoPicture) continue;
      DVMacroblock mb;
      for (auto& block : mb.block) {
        for (auto& v : block) v = static_cast<uint8_t>(random() % 3 == 0 ? (random() & 1) * 255 : random());
      }
      a.store(placement[i].x, placement[i].y, mb);
      b.store(placement[i].x, placement[i].y, mb);
    }
    a.finish();
    b.finish();
    EXPECT_TRUE(a.bytes() == b.bytes()) << name << " " << path.name;
  }
}

TEST(RgbPackers, ChromaInterpolationSSE2MatchesTheReference) {
  std::mt19937 random(7);
  for (int n = 0; n < 20000; ++n) {
    uint8_t window[16] = {};
    for (int i = 0; i < 11; ++i) window[i] = static_cast<uint8_t>(n < 64 ? (random() & 1) * 255 : random());
    uint8_t fast[32], slow[32];
    dv_widen_chroma_411_row(fast, window);
    dv_widen_chroma_411_row_reference(slow, window);
    ASSERT_EQ(0, std::memcmp(fast, slow, 32)) << n;
  }
}

TEST(RgbPackers, SSE2MatchesTheReferenceOnEveryPath) {
  expect_same_bytes<DVPixelVuya>("VUYA", 4);
  expect_same_bytes<DVPixelBgr3>("BGR3", 3);
  expect_same_bytes<DVPixelBgr3Studio>("R24C", 3);
  expect_same_bytes<DVPixelBgr4>("BGR4", 4);
  expect_same_bytes<DVPixelBgr4Studio>("R32C", 4);
  expect_same_bytes<DVPixelRgb555>("R555", 2);
  expect_same_bytes<DVPixelRgb565>("R565", 2);
}

}  // namespace
