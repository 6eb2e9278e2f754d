// The packed 4:2:2 output converters driven directly: pixel packing and
// clamping, chroma placement per path, border lines and letterbox placement,
// the 4:1:1 strip pass, destination checks, and the SSE2 packers against the
// portable reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dv/core/placement.h"
#include "dv/output/output_converters.h"
#include "dv/output/output_kernels.h"

namespace {

using Factory = DVOutputConverterFactory;

// A packed 4:2:2 picture of two bytes per pixel with no padding between rows. The 0xAB fill marks
// bytes that no converter has written, so tests can tell an untouched slot or row from a black
// one.
struct Destination {
  uint32_t width, height;
  std::vector<uint8_t> bytes;
  Destination(uint32_t w, uint32_t h, uint8_t fill = 0xAB) : width(w), height(h), bytes(2 * w * h, fill) {}
  int32_t row_bytes() const { return static_cast<int32_t>(2 * width); }
  const uint8_t* row(uint32_t r) const { return bytes.data() + size_t{2} * width * r; }
  // Four bytes shared by pixels x and x + 1, so x has to be even. UYVY holds Cb Y Cr Y there and
  // YUY2 holds Y Cb Y Cr, which is why the byte index a test reads depends on its factory.
  const uint8_t* pair(uint32_t x, uint32_t r) const { return row(r) + 2 * x; }
};

// Converter with its lifetime tied to the test.
struct Converter {
  DVOutputConverter* c;
  // The factory's first argument is passed as 0; create_with below ignores it.
  Converter(Factory factory, uint32_t type, uint32_t half, uint32_t letterbox)
      : c(factory(0, type, half, letterbox)) {}
  ~Converter() {
    // The work buffer goes while the converter that holds it still exists. This also runs after a
    // rejected configure and after a test has released the buffer itself, so the tests rely on
    // release_buffer accepting a converter without one.
    c->release_buffer(c);
    c->destroy(c);
  }
  uint32_t configure(Destination& d) {
    return c->configure(c, d.bytes.data(), d.row_bytes(), d.width, d.height);
  }
  // Takes the macroblock by value, so the converter gets a pointer to a private copy and a caller
  // can hand the same macroblock to several converters. Coordinates are full-size picture pixels
  // even when half is 1: the letterbox test stores at x = 704 into a destination 360 wide.
  void store(uint32_t x, uint32_t y, DVMacroblock mb) { c->store_macroblock(c, x, y, &mb); }
  void finish() { c->finish_frame(c); }
};

// Builds a macroblock with one value per component. Chroma is written after the luma loop, so its
// values stand even if a chroma index falls among the first eight blocks.
DVMacroblock filled_macroblock(uint8_t luma, uint8_t cb, uint8_t cr) {
  DVMacroblock mb;
  for (int b = 0; b < 8; ++b) std::memset(mb.block[b], luma, 64);
  std::memset(mb.block[kDVBlockCb], cb, 64);
  std::memset(mb.block[kDVBlockCr], cr, 64);
  return mb;
}

// Clamping limits luma to 16..235 and chroma to 16..240, so 255 for both becomes 240, 235 in UYVY
// order. Cb and Cr share a value here; the DV50 test below gives them separate ones and so pins
// down their order.
TEST(OutputPacking, ClampedAndUnclampedBytesInBothOrders) {
  struct Case {
    Factory factory;
    uint8_t luma, chroma;
    uint8_t expect[4];  // first pair of the picture
  } cases[] = {
      {dv_create_output_converter_uyvy, 0, 0, {16, 16, 16, 16}},
      {dv_create_output_converter_uyvy, 255, 255, {240, 235, 240, 235}},
      {dv_create_output_converter_uyvy, 100, 130, {130, 100, 130, 100}},
      {dv_create_output_converter_uyvy_unclamped, 255, 0, {0, 255, 0, 255}},
      {dv_create_output_converter_yuy2, 0, 255, {16, 240, 16, 240}},
      {dv_create_output_converter_yuy2_unclamped, 3, 250, {3, 250, 3, 250}},
  };
  for (const Case& k : cases) {
    Destination d(720, 576);
    Converter conv(k.factory, kDVStream50_625, 0, 0);
    ASSERT_EQ(conv.configure(d), kDVOutputConfigured);
    conv.store(0, 0, filled_macroblock(k.luma, k.chroma, k.chroma));
    EXPECT_EQ(0, std::memcmp(d.pair(0, 0), k.expect, 4)) << int(k.luma) << " " << int(k.chroma);
  }
}

TEST(OutputPacking, FourTwoZeroRepeatsEachChromaRowWithinItsField) {
  Destination d(720, 576);
  Converter conv(dv_create_output_converter_uyvy_unclamped, kDVStream420_625, 0, 0);
  ASSERT_EQ(conv.configure(d), kDVOutputConfigured);
  DVMacroblock mb = filled_macroblock(50, 0, 0);
  // Each chroma row gets its own value, 100 to 107 for Cb and 200 to 207 for Cr, so an output byte
  // names the row it came from.
  for (int r = 0; r < 8; ++r) {
    std::memset(&mb.block[kDVBlockCb][8 * r], 100 + r, 8);
    std::memset(&mb.block[kDVBlockCr][8 * r], 200 + r, 8);
  }
  conv.store(16, 32, mb);
  for (uint32_t r = 0; r < 16; ++r) {
    const int chroma_row = (r / 4) * 2 + (r % 2);
    EXPECT_EQ(d.pair(16, 32 + r)[0], 100 + chroma_row) << r;
    // Pixel 30 starts the macroblock's last pair, and byte 2 of a UYVY pair is Cr, so the two
    // checks cover both chroma components and both side edges.
    EXPECT_EQ(d.pair(30, 32 + r)[2], 200 + chroma_row) << r;
  }
}

TEST(OutputPacking, DV50CarriesEachChromaSampleOnce) {
  Destination d(720, 480);
  Converter conv(dv_create_output_converter_yuy2_unclamped, kDVStream50_525, 0, 0);
  ASSERT_EQ(conv.configure(d), kDVOutputConfigured);
  DVMacroblock mb = filled_macroblock(0, 0, 0);
  // The four blocks take disjoint ranges, 0-63, 64-127, 128-191 and 192-255, so any mix-up of
  // block, row or column changes a byte.
  for (int i = 0; i < 64; ++i) {
    mb.block[kDVBlockY0][i] = static_cast<uint8_t>(i);
    mb.block[kDVBlockY2][i] = static_cast<uint8_t>(64 + i);
    mb.block[kDVBlockCb][i] = static_cast<uint8_t>(128 + i);
    mb.block[kDVBlockCr][i] = static_cast<uint8_t>(192 + i);
  }
  // The bottom right corner: 704 + 16 = 720 and 472 + 8 = 480.
  conv.store(704, 472, mb);
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t p = 0; p < 8; ++p) {
      const uint8_t* pair = d.pair(704 + 2 * p, 472 + r);
      // Pairs 0 to 3 come from Y0 and pairs 4 to 7 from Y2, the block to its right. For r = 2, p =
      // 5 the luma is 64 + 16 + 2 = 82, and the expected bytes are 82, 149, 83, 213.
      const uint8_t y0 = static_cast<uint8_t>(p < 4 ? 8 * r + 2 * p : 64 + 8 * r + 2 * (p - 4));
      const uint8_t expect[4] = {y0, static_cast<uint8_t>(128 + 8 * r + p), static_cast<uint8_t>(y0 + 1),
                                 static_cast<uint8_t>(192 + 8 * r + p)};
      ASSERT_EQ(0, std::memcmp(pair, expect, 4)) << r << " " << p;
    }
  }
}

// Rows of a half-size picture: which are black border lines, which picture.
struct BorderCase {
  uint32_t type, height, letterbox;
  uint32_t top, picture;  // expected black rows above, picture rows
};

TEST(OutputBorders, BlackLinesAroundThePlacedPicture) {
  // Letterboxing keeps 3/4 of the 4:2:0 rows (288 to 216) and 7/8 of the 4:1:1 rows (240 to 210),
  // centred. Offsets add up: a 240-line picture in 288 lines starts at 24, and its letterbox bar
  // of 15 moves the start to 39.
  const BorderCase cases[] = {
      {kDVStream420_625, 288, 1, 36, 216}, {kDVStream411_525, 240, 1, 15, 210},
      {kDVStream411_525, 288, 0, 24, 240}, {kDVStream411_525, 288, 1, 39, 210},
      {kDVStream411_625, 288, 1, 18, 252},  // the 7/8 squeeze keeps every picture row
      {kDVStream411_525, 486, 0, 4, 240},   // half size in a 486-line buffer
  };
  for (const BorderCase& k : cases) {
    Destination d(360, k.height);
    Converter conv(dv_create_output_converter_uyvy, k.type, 1, k.letterbox);
    ASSERT_EQ(conv.configure(d), kDVOutputConfigured) << k.type << " " << k.height;
    // Fill the whole coded picture with a grey that no border has.
    const DVMacroblock grey = filled_macroblock(90, 90, 90);
    const DVMacroblockPosition* placement = kDVMacroblockPlacement[k.type];
    for (uint32_t i = 0; i < dv_placement_set_size(k.type); ++i)
      conv.store(placement[i].x, placement[i].y, grey);
    conv.finish();
    // Border luma is 0, below the clamped floor of 16, so no picture pixel from this converter can
    // pass for a border.
    const uint8_t black[4] = {128, 0, 128, 0};
    // In the 486-line case the picture ends at row 244 and black is expected again from row 484.
    // Rows 244 to 483 count as neither border nor picture and are not compared.
    const uint32_t bottom = k.height == 486 ? 484 : k.top + k.picture;
    for (uint32_t r = 0; r < k.height; ++r) {
      const bool border = r < k.top || r >= bottom;
      const bool picture = r >= k.top && r < k.top + k.picture;
      // The first and last pair of the 360-pixel row, so a line filled short of its full width
      // shows up.
      for (uint32_t x : {0u, 358u}) {
        if (border) {
          ASSERT_EQ(0, std::memcmp(d.pair(x, r), black, 4)) << k.type << " " << k.height << " row " << r;
        } else if (picture) {
          ASSERT_EQ(d.pair(x, r)[1], 90) << k.type << " " << k.height << " row " << r;
        }
      }
    }
  }
}

// A height of 600 turns off placement even though letterbox is 1: the picture starts at row 0, and
// the last row keeps its fill instead of turning black.
TEST(OutputBorders, OtherHeightsGetNoBordersAndNoOffset) {
  Destination d(720, 600);
  Converter conv(dv_create_output_converter_yuy2, kDVStream420_625, 0, 1);
  ASSERT_EQ(conv.configure(d), kDVOutputConfigured);
  conv.store(0, 0, filled_macroblock(90, 90, 90));
  conv.finish();
  EXPECT_EQ(d.pair(0, 0)[0], 90);
  EXPECT_EQ(d.pair(0, 599)[0], 0xAB);
}

// If two macroblocks wrote the same destination row, the later store would win and the result
// would depend on the order. Storing the pair both ways round and comparing whole pictures exposes
// that.
TEST(OutputLetterbox, AdjacentMacroblocksNeverShareARow) {
  for (uint32_t type : {uint32_t{kDVStream420_625}, uint32_t{kDVStream411_525}}) {
    const uint32_t step = type == kDVStream420_625 ? 16 : 8;
    const uint32_t x = type == kDVStream420_625 ? 0 : 704;  // right edge for 4:1:1
    Destination d(360, 288);
    Converter conv(dv_create_output_converter_uyvy_unclamped, type, 1, 1);
    ASSERT_EQ(conv.configure(d), kDVOutputConfigured);
    // Stored in either order, the lower macroblock keeps its first row.
    conv.store(x, 2 * step, filled_macroblock(70, 128, 128));
    conv.store(x, 0, filled_macroblock(40, 128, 128));
    Destination e(360, 288);
    Converter other(dv_create_output_converter_uyvy_unclamped, type, 1, 1);
    ASSERT_EQ(other.configure(e), kDVOutputConfigured);
    other.store(x, 0, filled_macroblock(40, 128, 128));
    other.store(x, 2 * step, filled_macroblock(70, 128, 128));
    EXPECT_EQ(d.bytes, e.bytes) << type;
  }
}

// 4:1:1 full size: the strip pass widens chroma and leaves unfilled slots alone.
TEST(Output411, WidensChromaRoundingUpAndRepeatsTheRightEdge) {
  Destination d(720, 480);
  Converter conv(dv_create_output_converter_uyvy_unclamped, kDVStream411_525, 0, 0);
  ASSERT_EQ(conv.configure(d), kDVOutputConfigured);
  DVMacroblock mb = filled_macroblock(60, 0, 0);
  // One 4:1:1 chroma sample spans four pixels, but the output needs one per two. Even pairs copy a
  // sample and odd pairs average it with the next, rounding up: 16 and 17 give (16 + 17 + 1) / 2 =
  // 17.
  const uint8_t run[8] = {16, 17, 16, 18, 40, 40, 40, 40};
  for (int r = 0; r < 8; ++r) std::memcpy(&mb.block[kDVBlockCb][8 * r], run, 8);
  conv.store(672, 0, mb);  // slot 21
  DVMacroblock edge = filled_macroblock(60, 0, 0);
  for (int r = 0; r < 8; ++r) {
    // At the right edge the block is split: columns 0-3 serve the upper eight lines and columns
    // 4-7 the lower eight, each run spanning the last 16 pixels.
    const uint8_t cb[8] = {50, 52, 54, 57, 90, 91, 92, 93};
    std::memcpy(&edge.block[kDVBlockCb][8 * r], cb, 8);
  }
  conv.store(704, 0, edge);  // slot 22 of strips 0 and 1
  conv.finish();
  const uint8_t widened[] = {16, 17, 17, 17, 16, 17, 18};
  for (uint32_t p = 0; p < 7; ++p) EXPECT_EQ(d.pair(672 + 2 * p, 3)[0], widened[p]) << p;
  EXPECT_EQ(d.pair(672 + 30, 3)[0], 45);  // last sample of slot 21 with the edge's first: (40 + 50 + 1) / 2
  EXPECT_EQ(d.pair(716, 2)[0], 57);
  // Pixel 718 would average with a sample beyond the picture, so the last one, 57, is repeated.
  EXPECT_EQ(d.pair(718, 2)[0], 57);
  EXPECT_EQ(d.pair(716, 12)[0], 93);  // lower half: columns 4-7
  // Slots no macroblock filled keep the destination's bytes.
  EXPECT_EQ(d.pair(0, 0)[0], 0xAB);
  // Row 8 belongs to strip 1, where the edge macroblock filled slot 22 but nothing filled slot 21.
  EXPECT_EQ(d.pair(672, 8)[1], 0xAB);
}

// With more than two workers the stores stream their strip records past the
// cache: same bytes, macroblocks left out (damaged) included.
TEST(Output411, StreamedStoresGiveTheSameBytes) {
  struct Format {
    Factory factory;
    int32_t bytes_per_pixel;
  };
  for (const Format& format :
       {Format{dv_create_output_converter_uyvy, 2}, Format{dv_create_output_converter_bgr4, 4}}) {
    for (uint32_t type : {uint32_t{kDVStream411_625}, uint32_t{kDVStream411_525}}) {
      const uint32_t height = type == kDVStream411_625 ? 576 : 480;
      const int32_t row_bytes = 720 * format.bytes_per_pixel;
      std::vector<uint8_t> results[2];
      for (uint32_t workers : {1u, 8u}) {
        std::vector<uint8_t> bytes(size_t{height} * row_bytes, 0xAB);
        Converter conv(format.factory, type, 0, 0);
        ASSERT_EQ(conv.c->configure(conv.c, bytes.data(), row_bytes, 720, height), kDVOutputConfigured);
        // Set after configure and before the first store; the single-worker run supplies the bytes
        // that the streamed run has to reproduce.
        conv.c->store_workers = workers;
        // Both runs seed with the type, so they see identical macroblocks.
        std::mt19937 random(type);
        const DVMacroblockPosition* placement = kDVMacroblockPlacement[type];
        for (uint32_t i = 0; i < dv_placement_set_size(type); ++i) {
          DVMacroblock mb;
          for (auto& block : mb.block)
            for (auto& v : block) v = static_cast<uint8_t>(random());
          // Leaves out macroblocks 5, 42, 79 and so on in both runs. The random block is drawn
          // before this test, and the comparison takes in the untouched 0xAB bytes.
          if (i % 37 != 5) conv.store(placement[i].x, placement[i].y, mb);
        }
        conv.finish();
        results[workers == 1 ? 0 : 1] = bytes;
      }
      EXPECT_EQ(results[0], results[1]) << type;
    }
  }
}

TEST(Output411, ClampsLikeTheOtherPaths) {
  Destination d(720, 576);
  Converter conv(dv_create_output_converter_yuy2, kDVStream411_625, 0, 0);
  ASSERT_EQ(conv.configure(d), kDVOutputConfigured);
  // Row 568 is the top of the last eight-line strip of 576, so the check on row 575 also shows
  // that the strip pass reaches the final line.
  conv.store(0, 568, filled_macroblock(250, 5, 5));
  conv.finish();
  const uint8_t expect[4] = {235, 16, 235, 16};
  EXPECT_EQ(0, std::memcmp(d.pair(0, 575), expect, 4));
}

TEST(OutputConfigure, DestinationMustHoldWhatThePathWrites) {
  struct Case {
    uint32_t type, half, width, height;
    int32_t row_bytes;  // 0: 2 x width
    uint32_t expect;
  } cases[] = {
      {kDVStream420_625, 0, 720, 576, 0, kDVOutputConfigured},
      {kDVStream420_625, 0, 720, 575, 0, kDVOutputBadDestination},
      {kDVStream420_625, 0, 719, 576, 0, kDVOutputBadDestination},
      {kDVStream420_625, 0, 720, 576, 1439, kDVOutputBadDestination},
      {kDVStream420_625, 0, 720, 576, -1440, kDVOutputConfigured},
      {kDVStream411_625, 0, 720, 486, 0, kDVOutputBadDestination},  // 4 + 576 rows
      {kDVStream411_525, 0, 720, 486, 0, kDVOutputConfigured},
      {kDVStream50_625, 1, 360, 288, 0, kDVOutputConfigured},
      {kDVStream720_60, 0, 960, 720, 0, kDVOutputConfigured},
      {kDVStream720_60, 0, 1280, 720, 0, kDVOutputConfigured},  // widening output
      {kDVStream720_50, 1, 480, 360, 0, kDVOutputConfigured},
      {kDVStream720_50, 1, 480, 359, 0, kDVOutputBadDestination},
      {kDVStream1080_60, 0, 1280, 1080, 0, kDVOutputConfigured},
      {kDVStream1080_50, 0, 1440, 1079, 0, kDVOutputBadDestination},
      {kDVStream1080_50, 1, 960, 540, 0, kDVOutputConfigured},
      {1, 0, 720, 576, 0, kDVOutputUnsupported},
  };
  for (const Case& k : cases) {
    // Room for the largest picture, so that a wrong answer shows as a
    // sanitizer report rather than a crash.
    std::vector<uint8_t> memory(2 * 1440 * 1088);
    Converter conv(dv_create_output_converter_uyvy, k.type, k.half, 0);
    const int32_t row_bytes = k.row_bytes ? k.row_bytes : static_cast<int32_t>(2 * k.width);
    // With a negative stride the base is the first picture row, held last in memory. For 720 x 576
    // that is offset 1440 * 575, and the final row then lands at offset 0.
    uint8_t* base = row_bytes < 0 ? memory.data() + size_t{2} * k.width * (k.height - 1) : memory.data();
    EXPECT_EQ(conv.c->configure(conv.c, base, row_bytes, k.width, k.height), k.expect)
        << k.type << " " << k.width << "x" << k.height << " " << row_bytes;
  }
  Converter none(dv_create_output_converter_uyvy, kDVStream420_625, 0, 0);
  // The same type, stride and size are accepted in the table above, so the null pointer alone
  // causes the rejection.
  EXPECT_EQ(none.c->configure(none.c, nullptr, 1440, 720, 576), kDVOutputBadDestination);
}

// These paths leave the strip conversion hook null and use the no-op frame finish, so the stores
// themselves have to produce the finished picture.
TEST(OutputConfigure, DirectHDPathsNeedNoWorkBuffer) {
  std::vector<uint8_t> memory(2 * 1440 * 1080);
  for (uint32_t type : {20u, 21u, 36u, 37u}) {
    const uint32_t width = type < 32 ? 960 : type == 36 ? 1440 : 1280;
    const uint32_t height = type < 32 ? 720 : 1080;
    Converter conv(dv_create_output_converter_yuy2, type, 0, 0);
    ASSERT_EQ(conv.c->configure(conv.c, memory.data(), 2 * width, width, height), 0u);
    EXPECT_EQ(conv.c->raw_work_buffer, nullptr);
    EXPECT_EQ(conv.c->convert_lines, nullptr);
    EXPECT_EQ(conv.c->finish_frame, dv_finish_frame_none);
  }
}

TEST(OutputConfigure, StripBufferSitsPastA128ByteBoundary) {
  Destination d(720, 480);
  Converter conv(dv_create_output_converter_uyvy, kDVStream411_525, 0, 0);
  ASSERT_EQ(conv.configure(d), kDVOutputConfigured);
  // 384 is a multiple of 128, so the expected remainder is 0.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(conv.c->aligned_work_buffer) % 128, 384u % 128);
  // The Converter destructor releases once more at the end of the test, so the pointer must be
  // null after this call.
  EXPECT_EQ(conv.c->release_buffer(conv.c), 0u);
  EXPECT_EQ(conv.c->raw_work_buffer, nullptr);
}

// ---- SSE2 packers against the portable reference ------------------------------------

template <class Pack>
DVOutputConverter* create_with(uint32_t, uint32_t type, uint32_t half, uint32_t letterbox) {
  // Gives a packer the Factory signature so that Converter can build it; the unnamed first
  // argument is dropped.
  return dv_create_output_converter_with<Pack>(type, half, letterbox);
}

// The SSE2 packer, storing its runs plainly and streaming them, against the
// portable reference.
template <class Format>
void expect_same_packing(uint32_t type, uint32_t half, uint32_t letterbox, uint32_t width, uint32_t height) {
  std::mt19937 random(type * 7 + half * 3 + letterbox);
  // Equal fills let whole buffers be compared: a byte that one packer writes and another leaves
  // alone counts as a difference.
  Destination plain(width, height), streamed(width, height), slow(width, height);
  Converter a(create_with<DVPack422SSE2<Format>>, type, half, letterbox);
  Converter s(create_with<DVPack422SSE2<Format, true>>, type, half, letterbox);
  Converter b(create_with<DVPack422Scalar<Format>>, type, half, letterbox);
  ASSERT_EQ(a.configure(plain), 0u);
  ASSERT_EQ(s.configure(streamed), 0u);
  ASSERT_EQ(b.configure(slow), 0u);
  const DVMacroblockPosition* placement = kDVMacroblockPlacement[type];
  const uint32_t count = dv_placement_set_size(type);
  for (uint32_t i = 0; i < count; ++i) {
    // Some placement entries carry no picture area and have no position to store at.
    if (placement[i].x == kDVNoPicture) continue;
    DVMacroblock mb;
    for (auto& block : mb.block)
      for (auto& v : block) v = static_cast<uint8_t>(random());
    // Full-range random samples go beyond the clamping limits on both sides, so the clamped
    // formats have their limits compared too.
    for (Converter* c : {&a, &s, &b}) c->store(placement[i].x, placement[i].y, mb);
  }
  for (Converter* c : {&a, &s, &b}) c->finish();
  EXPECT_EQ(plain.bytes, slow.bytes) << type << " " << half << " " << letterbox;
  EXPECT_EQ(streamed.bytes, slow.bytes) << type << " " << half << " " << letterbox << " (streamed)";
}

// A failed ASSERT inside expect_same_packing returns from that helper alone, so the remaining
// paths still run and report.
template <class Format>
void expect_same_packing_all_paths() {
  expect_same_packing<Format>(kDVStream420_625, 0, 0, 720, 576);
  expect_same_packing<Format>(kDVStream420_625, 1, 0, 360, 288);
  expect_same_packing<Format>(kDVStream420_625, 1, 1, 360, 288);
  expect_same_packing<Format>(kDVStream411_625, 0, 0, 720, 576);
  expect_same_packing<Format>(kDVStream411_525, 1, 0, 360, 240);
  expect_same_packing<Format>(kDVStream411_525, 1, 1, 360, 240);
  expect_same_packing<Format>(kDVStream50_625, 0, 0, 720, 576);
  expect_same_packing<Format>(kDVStream50_525, 1, 0, 360, 240);
  expect_same_packing<Format>(kDVStream720_60, 0, 0, 960, 720);
  expect_same_packing<Format>(kDVStream720_50, 1, 0, 480, 360);
  expect_same_packing<Format>(kDVStream1080_50, 0, 0, 1440, 1080);
  expect_same_packing<Format>(kDVStream1080_60, 0, 0, 1280, 1080);
}

TEST(OutputPackers, SSE2MatchesTheReferenceOnEveryPath) {
  expect_same_packing_all_paths<DVOutputUyvy>();
  expect_same_packing_all_paths<DVOutputUyvyUnclamped>();
  expect_same_packing_all_paths<DVOutputYuy2>();
  expect_same_packing_all_paths<DVOutputYuy2Unclamped>();
}

}  // namespace
