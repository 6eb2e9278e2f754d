// SD macroblock fetch: placement and block layout of the 4:2:0 and 50 Mb/s
// geometries, the chroma rules of each source family, bottom-up sources.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "dv/input/input_kernels.h"

namespace {

// Pictures have 576 rows in memory even for 525-line streams; for those, converter() passes a
// height of 480 and the remaining rows lie outside the configured picture.
constexpr uint32_t kWidth = 720;
constexpr uint32_t kHeight = 576;

// A 720 x 576 picture stored top-down or bottom-up.
class SdPicture {
 public:
  // The initialiser of bytes_ reads stride_, so stride_ has to stay declared before bytes_. The
  // vector starts zeroed, which fetch_case relies on for the pixels it does not set.
  SdPicture(int bytes_per_pixel, bool bottom_up)
      : bpp_(bytes_per_pixel),
        stride_(static_cast<int32_t>(kWidth) * bytes_per_pixel),
        bytes_(static_cast<size_t>(stride_) * kHeight),
        bottom_up_(bottom_up) {}

  // r counts picture rows from the top whichever way the rows are stored. Bottom-up with 2 bytes
  // per pixel, row 0 is stored as row 575, at byte 575 * 1440 = 828000. The pointer leads into
  // bytes_.
  uint8_t* pixel(uint32_t c, uint32_t r) {
    const uint32_t stored_row = bottom_up_ ? kHeight - 1 - r : r;
    return bytes_.data() + static_cast<size_t>(stored_row) * stride_ + c * bpp_;
  }
  // value must hold exactly bytes_per_pixel bytes: a longer list would spill into the next pixel
  // and, at the last one, past the end of the vector.
  void fill_pixels(std::initializer_list<uint8_t> value) {
    for (uint32_t r = 0; r < kHeight; ++r)
      for (uint32_t c = 0; c < kWidth; ++c) std::copy(value.begin(), value.end(), pixel(c, r));
  }
  // A converter of the given factory configured on this picture.
  DVInputConverter* converter(DVInputConverterFactory factory, uint32_t stream_type) {
    // The caller gets the converter to keep; fetch() is what destroys it in these tests.
    DVInputConverter* conv = factory(0, stream_type);
    EXPECT_NE(conv, nullptr);
    const uint32_t height = (stream_type & kDVStreamBit525) ? 480 : kHeight;
    // A bottom-up source is described by the address of its top picture row, which is stored last,
    // and a negative step that walks back towards the start of bytes_.
    const int32_t row_bytes = bottom_up_ ? -stride_ : stride_;
    // This call hands over the picture's address, and fetch_macroblock later takes just a
    // position, so configure has to come first.
    EXPECT_EQ(conv->configure(conv, pixel(0, 0), row_bytes, kWidth, height), kDVInputConfigured);
    return conv;
  }

 private:
  int bpp_;
  int32_t stride_;
  std::vector<uint8_t> bytes_;
  bool bottom_up_;
};

struct Fetched {
  DVMacroblock mb;
  const uint8_t* block(int b) const { return mb.block[b]; }
};

// Uses up the converter: it is destroyed after one macroblock, so each fetch needs a new one from
// SdPicture::converter().
Fetched fetch(DVInputConverter* conv, uint32_t x, uint32_t y) {
  Fetched f;
  // The 0xA5 fill makes bytes the fetch leaves alone recognisable; the layout tests look for it in
  // blocks 6 and 7.
  std::memset(&f.mb, 0xA5, sizeof f.mb);
  conv->fetch_macroblock(conv, x, y, &f.mb);
  conv->destroy(conv);
  return f;
}

// Luma and chroma that tell every picture position apart in the low bits.
uint8_t luma_at(uint32_t c, uint32_t r) {
  // One pixel right adds 5 and one row down adds 11, modulo 256: column 100 of row 50 gives 500 +
  // 550 = 1050, stored as 26.
  return static_cast<uint8_t>(c * 5 + r * 11);
}
uint8_t cb_at(uint32_t pair, uint32_t r) {
  // pair counts pixel pairs, not pixels, since 4:2:2 holds one Cb and one Cr for two pixels.
  return static_cast<uint8_t>(pair * 3 + r * 2);
}
uint8_t cr_at(uint32_t pair, uint32_t r) {
  // The different factors and the + 1 keep Cr distinct from Cb, so swapped chroma blocks show up:
  // pair 0 of row 0 has Cb 0 and Cr 1.
  return static_cast<uint8_t>(pair * 7 + r * 4 + 1);
}

// Writes four bytes per pair in the order Cb, Y, Cr, Y. Going through pixel() gives both storage
// orders the same picture, so the expected values need no case for bottom-up.
SdPicture patterned_uyvy(bool bottom_up) {
  SdPicture pic(2, bottom_up);
  for (uint32_t r = 0; r < kHeight; ++r) {
    for (uint32_t p = 0; p < kWidth / 2; ++p) {
      uint8_t* px = pic.pixel(2 * p, r);
      px[0] = cb_at(p, r);
      px[1] = luma_at(2 * p, r);
      px[2] = cr_at(p, r);
      px[3] = luma_at(2 * p + 1, r);
    }
  }
  return pic;
}

// The parameter is the bottom_up flag of the picture.
class SDFetchLayout : public ::testing::TestWithParam<bool> {};

TEST_P(SDFetchLayout, FourTwoZeroTakesLumaInOrderAndChromaFromFieldRowPairs) {
  SdPicture pic = patterned_uyvy(GetParam());
  // The first macroblock, the last one (704 + 16 = 720, 560 + 16 = 576) and one in the interior.
  for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{704u, 560u}, std::pair{352u, 272u}}) {
    // The pattern runs through values outside the video range, which the clamping variant would
    // change, so the unclamped factory is needed for exact comparison.
    const Fetched f = fetch(pic.converter(dv_create_input_converter_uyvy_unclamped, 0), x, y);
    for (uint32_t r = 0; r < 16; ++r) {
      for (uint32_t c = 0; c < 16; ++c) {
        // Rows choose between the upper and lower pair of blocks, columns between left and right.
        // Row 9, column 10 falls in the block after kDVBlockY2, at index 8 * 1 + 2 = 10.
        const int b = (r < 8 ? kDVBlockY0 : kDVBlockY2) + (c < 8 ? 0 : 1);
        ASSERT_EQ(f.block(b)[8 * (r % 8) + c % 8], luma_at(x + c, y + r)) << x << "," << y;
      }
    }
    for (uint32_t k = 0; k < 8; ++k) {
      // Chroma row k averages picture rows a and a + 2, which have the same parity and so belong
      // to one field. k = 0, 1, 2, 3 start at rows 0, 1, 4, 5; k = 3 thus pairs rows 5 and 7.
      const uint32_t a = y + 4 * (k / 2) + k % 2;
      for (uint32_t j = 0; j < 8; ++j) {
        const uint32_t p = x / 2 + j;
        // Two rows apart, the pattern's chroma differs by an even amount even after wrapping, so
        // the shift is exact here. Rounding is covered by ChromaOfEachFamily.
        ASSERT_EQ(f.block(kDVBlockCb)[8 * k + j], (cb_at(p, a) + cb_at(p, a + 2)) >> 1);
        ASSERT_EQ(f.block(kDVBlockCr)[8 * k + j], (cr_at(p, a) + cr_at(p, a + 2)) >> 1);
      }
    }
    EXPECT_EQ(f.block(6)[0], 0xA5);  // nothing past the sixth block
    EXPECT_EQ(f.block(7)[63], 0xA5);
  }
}

TEST_P(SDFetchLayout, FiftyMbpsPutsRightHalfInY2AndFillsY1Y3WithMidGrey) {
  SdPicture pic = patterned_uyvy(GetParam());
  // Macroblocks are 8 rows high in this geometry, so the lowest positions are 568 + 8 = 576 for
  // type 4 and 472 + 8 = 480 for type 5.
  for (const auto& [x, y, type] : {std::tuple{0u, 0u, 4u}, std::tuple{704u, 568u, 4u},
                                   std::tuple{704u, 472u, 5u}, std::tuple{48u, 200u, 5u}}) {
    const Fetched f = fetch(pic.converter(dv_create_input_converter_uyvy_unclamped, type), x, y);
    for (uint32_t r = 0; r < 8; ++r) {
      for (uint32_t c = 0; c < 16; ++c) {
        // The 16 luma columns are split over two blocks that are not neighbours: column 10 of row
        // 3 goes to kDVBlockY2 at index 8 * 3 + 2 = 26.
        const int b = c < 8 ? kDVBlockY0 : kDVBlockY2;
        ASSERT_EQ(f.block(b)[8 * r + c % 8], luma_at(x + c, y + r));
      }
      for (uint32_t j = 0; j < 8; ++j) {
        // Chroma keeps its full vertical resolution here: eight picture rows give eight chroma
        // rows, with no averaging.
        ASSERT_EQ(f.block(kDVBlockCb)[8 * r + j], cb_at(x / 2 + j, y + r));
        ASSERT_EQ(f.block(kDVBlockCr)[8 * r + j], cr_at(x / 2 + j, y + r));
      }
    }
    for (int i = 0; i < 64; ++i) {
      // The fetch has to write the unused luma blocks itself, because fetch() left 0xA5 in them;
      // blocks 6 and 7 must still hold it.
      ASSERT_EQ(f.block(kDVBlockY1)[i], 128);
      ASSERT_EQ(f.block(kDVBlockY3)[i], 128);
      ASSERT_EQ(f.block(6)[i], 0xA5);
      ASSERT_EQ(f.block(7)[i], 0xA5);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TopDownAndBottomUp, SDFetchLayout, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BottomUp" : "TopDown"; });

TEST(SDFetch, BottomUpSourceGivesTheSameBlocks) {
  for (uint32_t type : {0u, 4u}) {
    SdPicture top = patterned_uyvy(false), bottom = patterned_uyvy(true);
    // The bytes were laid out as UYVY but are read as YUY2, so luma and chroma trade places. That
    // does no harm, since the two fetches are compared with each other and not with the pattern.
    const Fetched a = fetch(top.converter(dv_create_input_converter_yuy2, type), 336, 320);
    const Fetched b = fetch(bottom.converter(dv_create_input_converter_yuy2, type), 336, 320);
    EXPECT_EQ(std::memcmp(&a.mb, &b.mb, kDVMacroblockBytesSD), 0);
  }
}

TEST(SDFetch, FourTwoZeroKeepsTheFieldsApart) {
  SdPicture pic(3, false);
  for (uint32_t r = 0; r < kHeight; ++r)
    for (uint32_t c = 0; c < kWidth; ++c) {
      // Bytes are in the order B, G, R. Even rows are red and odd rows blue, so each field has a
      // single colour.
      const std::array<uint8_t, 3> red{0, 0, 255}, blue{255, 0, 0};
      std::memcpy(pic.pixel(c, r), (r % 2 ? blue : red).data(), 3);
    }
  const Fetched f = fetch(pic.converter(dv_create_input_converter_bgr3, 0), 64, 48);
  for (int k = 0; k < 8; ++k) {
    for (int j = 0; j < 8; ++j) {
      // Even chroma rows must be pure red (90, 240) and odd ones pure blue (240, 110). Averaging
      // across the fields would give a Cb near 165 instead.
      EXPECT_EQ(f.block(kDVBlockCb)[8 * k + j], k % 2 ? 240 : 90);
      EXPECT_EQ(f.block(kDVBlockCr)[8 * k + j], k % 2 ? 110 : 240);
    }
  }
}

// One chroma sample computed from the first pixel pair of rows 0 and 2 (type
// 0) or of row 0 (types 4 and 5); the rest of the picture is left zero.
struct ChromaCase {
  const char* name;
  DVInputConverterFactory factory;
  int bytes_per_pixel;
  uint32_t stream_type;
  std::vector<uint8_t> row0;  // first pair of row 0 (first pixel of two for 4:2:2)
  // Row 2 and not row 1, because the first 4:2:0 chroma row averages two rows of the same field.
  std::vector<uint8_t> row2;  // first pair of row 2
  uint8_t cb, cr;
};

// An empty or short row leaves the rest of its pixel pair at zero, and those zeros still enter the
// average.
Fetched fetch_case(const ChromaCase& c) {
  SdPicture pic(c.bytes_per_pixel, false);
  std::copy(c.row0.begin(), c.row0.end(), pic.pixel(0, 0));
  std::copy(c.row2.begin(), c.row2.end(), pic.pixel(0, 2));
  return fetch(pic.converter(c.factory, c.stream_type), 0, 0);
}

TEST(SDFetch, ChromaOfEachFamily) {
  const std::vector<uint8_t> none;
  // Examples: clamping turns 0 and 255 into 16 and 240, average 128, while unclamped 255 >> 1 is
  // 127. For VUYA 4:2:0 a sum of 2 over four samples rounds up to 1 and a sum of 1 rounds to 0.
  // Black (128, 128) with red (90, 240) averages to 109 and 184.
  const ChromaCase cases[] = {
      // Packed 4:2:2: clamped before the average, truncating.
      {"uyvy 0/255", dv_create_input_converter_uyvy, 2, 0, {0, 0, 0, 0}, {255, 0, 255, 0}, 128, 128},
      {"uyvy 16/17", dv_create_input_converter_uyvy, 2, 0, {16, 0, 16, 0}, {17, 0, 17, 0}, 16, 16},
      {"UyVy 0/255",
       dv_create_input_converter_uyvy_unclamped,
       2,
       0,
       {0, 0, 0, 0},
       {255, 0, 255, 0},
       127,
       127},
      {"yuy2 dv50", dv_create_input_converter_yuy2, 2, 4, {0, 250, 0, 3}, none, 240, 16},
      {"YuYv dv50", dv_create_input_converter_yuy2_unclamped, 2, 5, {0, 250, 0, 3}, none, 250, 3},
      // VUYA (Cr, Cb, Y, A): pairs truncate, four samples round.
      {"vuya dv50 0,1", dv_create_input_converter_vuya, 4, 4, {0, 0, 0, 0, 1, 1, 0, 0}, none, 0, 0},
      {"vuya dv50 254,255",
       dv_create_input_converter_vuya,
       4,
       4,
       {254, 254, 0, 0, 255, 255, 0, 0},
       none,
       254,
       254},
      {"vuya 420 1,1,0,0", dv_create_input_converter_vuya, 4, 0, {1, 1, 0, 0, 1, 1, 0, 0}, none, 1, 1},
      {"vuya 420 1,0,0,0", dv_create_input_converter_vuya, 4, 0, {1, 1, 0, 0}, none, 0, 0},
      {"vuya 420 255",
       dv_create_input_converter_vuya,
       4,
       0,
       {255, 255, 0, 0, 255, 255, 0, 0},
       {255, 255, 0, 0, 255, 255, 0, 0},
       255,
       255},
      // Full-range RGB: black and red summed before one rounding.
      {"bgr3 dv50 black+red", dv_create_input_converter_bgr3, 3, 4, {0, 0, 0, 0, 0, 255}, none, 109, 184},
      {"bgr3 420 black+red twice",
       dv_create_input_converter_bgr3,
       3,
       0,
       {0, 0, 0, 0, 0, 255},
       {0, 0, 0, 0, 0, 255},
       109,
       184},
      {"bgr3 420 black over red",
       dv_create_input_converter_bgr3,
       3,
       0,
       {0, 0, 0, 0, 0, 0},
       {0, 0, 255, 0, 0, 255},
       109,
       184},
  };
  for (const ChromaCase& c : cases) {
    const Fetched f = fetch_case(c);
    EXPECT_EQ(f.block(kDVBlockCb)[0], c.cb) << c.name;
    EXPECT_EQ(f.block(kDVBlockCr)[0], c.cr) << c.name;
  }
  // The 4:2:0 rounding is the same in every chroma column.
  SdPicture pic(4, false);
  // Row 0 has chroma 1 in eight pairs and row 2 stays zero, so each average is 2 / 4; a column
  // that truncated would give 0.
  for (uint32_t p = 0; p < 8; ++p) {
    const uint8_t pair[] = {1, 1, 0, 0, 1, 1, 0, 0};
    std::memcpy(pic.pixel(2 * p, 0), pair, sizeof pair);
  }
  const Fetched f = fetch(pic.converter(dv_create_input_converter_vuya, 0), 0, 0);
  for (int j = 0; j < 8; ++j) EXPECT_EQ(f.block(kDVBlockCb)[j], 1) << j;
}

// A uniform picture gives the same sample everywhere the macroblock has picture data.
struct UniformCase {
  const char* name;
  DVInputConverterFactory factory;
  int bytes_per_pixel;
  // One pixel, or a pair of two pixels for the 2-byte formats. The list does not own its values,
  // so a case must not outlive the array that declares it.
  std::initializer_list<uint8_t> pixel;
  uint8_t y, cb, cr;
};

TEST(SDFetch, UniformPicturesOfEveryVariant) {
  // The 2-byte rows show both clamps: {250, 5, 250, 5} read as UYVY has luma 5 raised to 16 and
  // chroma 250 cut to 240, and read as YUY2 has luma 250 cut to 235 and chroma 5 raised to 16. In
  // the over_black rows, alpha 0 must hide the colour bytes completely.
  const UniformCase cases[] = {
      {"bgr3 red", dv_create_input_converter_bgr3, 3, {0, 0, 255}, 81, 90, 240},
      {"bgr3_studio red", dv_create_input_converter_bgr3_studio, 3, {0, 0, 255}, 76, 84, 255},
      {"bgr4 red", dv_create_input_converter_bgr4, 4, {0, 0, 255, 0}, 81, 90, 240},
      {"bgr4_studio red", dv_create_input_converter_bgr4_studio, 4, {0, 0, 255, 7}, 76, 84, 255},
      {"bgra_over_black clear", dv_create_input_converter_bgra_over_black, 4, {9, 99, 199, 0}, 17, 128, 128},
      {"bgra_over_black opaque red (0 becomes 1)",
       dv_create_input_converter_bgra_over_black,
       4,
       {0, 0, 255, 255},
       82,
       90,
       240},
      {"bgr4_studio_over_black clear",
       dv_create_input_converter_bgr4_studio_over_black,
       4,
       {9, 99, 199, 0},
       16,
       128,
       128},
      {"vuya", dv_create_input_converter_vuya, 4, {200, 60, 100, 0}, 100, 60, 200},
      {"vuya_over_black clear",
       dv_create_input_converter_vuya_over_black,
       4,
       {200, 60, 100, 0},
       16,
       128,
       128},
      {"uyvy", dv_create_input_converter_uyvy, 2, {250, 5, 250, 5}, 16, 240, 240},
      {"uyvy_unclamped", dv_create_input_converter_uyvy_unclamped, 2, {250, 5, 250, 5}, 5, 250, 250},
      {"yuy2", dv_create_input_converter_yuy2, 2, {250, 5, 250, 5}, 235, 16, 16},
      {"yuy2_unclamped", dv_create_input_converter_yuy2_unclamped, 2, {250, 5, 250, 5}, 250, 5, 5},
  };
  for (const UniformCase& c : cases) {
    for (uint32_t type : {0u, 4u, 5u}) {
      SdPicture pic(c.bytes_per_pixel, false);
      // fill_pixels would write these four-byte patterns at each two-byte pixel and run past the
      // end at the last one, so they are placed once per pair.
      if (c.bytes_per_pixel == 2) {  // the pattern is one pixel pair
        for (uint32_t r = 0; r < kHeight; ++r)
          for (uint32_t p = 0; p < kWidth / 2; ++p)
            std::copy(c.pixel.begin(), c.pixel.end(), pic.pixel(2 * p, r));
      } else {
        pic.fill_pixels(c.pixel);
      }
      const Fetched f = fetch(pic.converter(c.factory, type), 16, 16);
      // Blocks 1 and 3 hold grey filler in the 50 Mb/s types, so their luma is compared in blocks
      // 0 and 2 alone.
      const std::vector<int> luma = type == 0 ? std::vector{0, 1, 2, 3} : std::vector{0, 2};
      for (int i = 0; i < 64; ++i) {
        for (int b : luma) ASSERT_EQ(f.block(b)[i], c.y) << c.name << " type " << type;
        ASSERT_EQ(f.block(kDVBlockCb)[i], c.cb) << c.name << " type " << type;
        ASSERT_EQ(f.block(kDVBlockCr)[i], c.cr) << c.name << " type " << type;
      }
    }
  }
}

}  // namespace
