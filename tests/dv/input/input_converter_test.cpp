// The input converter record: factory choice, the operations each factory
// installs by stream type, and what configure accepts and rejects.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "dv/core/pixel_format.h"
#include "dv/core/placement.h"
#include "dv/input/input_kernels.h"
#include "korvan/korvan.h"

namespace {

// Releases the record through its own destroy member instead of delete. As unique_ptr skips its
// deleter for null, a factory that returned nothing can still be wrapped and then caught by
// ASSERT_TRUE.
struct DestroyOwned {
  void operator()(DVInputConverter* c) const { c->destroy(c); }
};
using OwnedConverter = std::unique_ptr<DVInputConverter, DestroyOwned>;

// Builds an unconfigured converter, so tests can look at what the factory alone installs before
// configure changes anything.
OwnedConverter make(DVInputConverterFactory factory, uint32_t stream_type) {
  return OwnedConverter(factory(0, stream_type));
}

// The alpha flag matters for VUYA, BGRA and BGR4Studio, which switch to their over-black
// factories. The other formats ignore it: BGR4 with the flag still gets the plain BGR4 factory,
// the same one BGRA gets without it. Formats with no converter, and format 0, yield null, which
// callers have to test for.
TEST(InputConverter, FactoryChosenByFormatAndAlphaFlag) {
  struct Case {
    uint32_t format;
    uint32_t flags;
    DVInputConverterFactory factory;
  };
  const uint32_t black = kDVFlagAlphaOverBlack;
  const Case cases[] = {
      {kDVPixelVUYA, 0, dv_create_input_converter_vuya},
      {kDVPixelVUYA, black, dv_create_input_converter_vuya_over_black},
      {kDVPixelUYVY, black, dv_create_input_converter_uyvy},
      {kDVPixelUYVYUnclamped, black, dv_create_input_converter_uyvy_unclamped},
      {kDVPixelYUY2, 0, dv_create_input_converter_yuy2},
      {kDVPixelYUY2Unclamped, 0, dv_create_input_converter_yuy2_unclamped},
      {kDVPixelBGR3, black, dv_create_input_converter_bgr3},
      {kDVPixelBGR3Studio, black, dv_create_input_converter_bgr3_studio},
      {kDVPixelBGR4, black, dv_create_input_converter_bgr4},
      {kDVPixelBGRA, 0, dv_create_input_converter_bgr4},
      {kDVPixelBGRA, black, dv_create_input_converter_bgra_over_black},
      {kDVPixelBGR4Studio, 0, dv_create_input_converter_bgr4_studio},
      {kDVPixelBGR4Studio, black, dv_create_input_converter_bgr4_studio_over_black},
      {kDVPixelRGB565, 0, nullptr},
      {kDVPixelRGB555, 0, nullptr},
      {0, 0, nullptr},
  };
  for (const Case& c : cases) {
    // The format is printed in hex to identify the failing row.
    EXPECT_EQ(dv_input_converter_factory(c.format, c.flags), c.factory) << std::hex << c.format;
  }
}

// Stream type 0 takes the 4:2:0 fetch, while types 4 and 5 share one 50 Mb/s fetch. The records
// are examined without calling configure, so these members come from the factory.
TEST(InputConverter, FactoryInstallsTheSDFetchOfItsVariant) {
  struct Case {
    DVInputConverterFactory factory;
    DVInputFetch fetch_420, fetch_dv50;
  };
  const Case cases[] = {
      {dv_create_input_converter_vuya, dv_fetch_macroblock_420_vuya, dv_fetch_macroblock_dv50_vuya},
      {dv_create_input_converter_vuya_over_black, dv_fetch_macroblock_420_vuya_over_black,
       dv_fetch_macroblock_dv50_vuya_over_black},
      {dv_create_input_converter_uyvy, dv_fetch_macroblock_420_uyvy, dv_fetch_macroblock_dv50_uyvy},
      {dv_create_input_converter_uyvy_unclamped, dv_fetch_macroblock_420_uyvy_unclamped,
       dv_fetch_macroblock_dv50_uyvy_unclamped},
      {dv_create_input_converter_yuy2, dv_fetch_macroblock_420_yuy2, dv_fetch_macroblock_dv50_yuy2},
      {dv_create_input_converter_yuy2_unclamped, dv_fetch_macroblock_420_yuy2_unclamped,
       dv_fetch_macroblock_dv50_yuy2_unclamped},
      {dv_create_input_converter_bgr3, dv_fetch_macroblock_420_bgr3, dv_fetch_macroblock_dv50_bgr3},
      {dv_create_input_converter_bgr3_studio, dv_fetch_macroblock_420_bgr3_studio,
       dv_fetch_macroblock_dv50_bgr3_studio},
      {dv_create_input_converter_bgr4, dv_fetch_macroblock_420_bgr4, dv_fetch_macroblock_dv50_bgr4},
      {dv_create_input_converter_bgra_over_black, dv_fetch_macroblock_420_bgra_over_black,
       dv_fetch_macroblock_dv50_bgra_over_black},
      {dv_create_input_converter_bgr4_studio, dv_fetch_macroblock_420_bgr4_studio,
       dv_fetch_macroblock_dv50_bgr4_studio},
      {dv_create_input_converter_bgr4_studio_over_black, dv_fetch_macroblock_420_bgr4_studio_over_black,
       dv_fetch_macroblock_dv50_bgr4_studio_over_black},
  };
  for (const Case& c : cases) {
    for (uint32_t type : {0u, 4u, 5u}) {
      OwnedConverter conv = make(c.factory, type);
      ASSERT_TRUE(conv);
      EXPECT_EQ(conv->fetch_macroblock, type == 0 ? c.fetch_420 : c.fetch_dv50);
      EXPECT_EQ(conv->prepare_frame, dv_prepare_frame_none);
      // A null prepare_lines marks a converter that has no line preparation, and prepare_frame is
      // then a do-nothing function, so it can be called without a test for null.
      EXPECT_EQ(conv->prepare_lines, nullptr);
      EXPECT_EQ(conv->release_buffer, dv_release_input_buffer);
      EXPECT_EQ(conv->stream_type, type);
      EXPECT_EQ(conv->aligned_work_buffer, nullptr);
    }
  }
}

// A tight picture: exactly width x height pixels, so that the sanitizer build
// catches any read past it.
struct TightPicture {
  // Filled with 128, a mid grey, so fetched samples have a known value.
  std::vector<uint8_t> bytes;
  int32_t stride;
  TightPicture(uint32_t width, uint32_t height, int bytes_per_pixel)
      : bytes(static_cast<size_t>(width) * height * bytes_per_pixel, 0x80),
        stride(static_cast<int32_t>(width) * bytes_per_pixel) {}
  // Address of the picture's first line. Bottom-up pictures store that line last: at 720x576 with
  // 4 bytes a pixel it starts at 1658880 - 2880 = 1656000. The stride member stays positive, so
  // the caller has to pass its negative to configure.
  const uint8_t* top(bool bottom_up) const {
    return bottom_up ? bytes.data() + bytes.size() - stride : bytes.data();
  }
};

// The size needed depends on the stream type: 576 lines for types 0 and 4, 480 for type 5, and
// width 360 with 288 lines as the half size of type 0. Row bytes are judged by magnitude, since
// bottom-up sources pass them negative.
TEST(InputConverter, ConfigureStoresTheSourceAndChecksItsSize) {
  TightPicture pic(720, 576, 4);
  struct Case {
    const char* name;
    uint32_t type, width, height;
    int32_t row_bytes;
    bool null_source;
    uint32_t result;
  };
  // Some rows claim sizes larger than the 720x576 buffer, so this table must stop at configure and
  // must not fetch. INT32_MIN has to be accepted too: its magnitude, 2147483648, does not fit an
  // int32_t, so plain negation in that type would overflow.
  const Case cases[] = {
      {"720x576, type 0", 0, 720, 576, 2880, false, kDVInputConfigured},
      {"wider and taller", 0, 1920, 1080, 7680, false, kDVInputConfigured},
      {"bottom-up", 0, 720, 576, -2880, false, kDVInputConfigured},
      {"720x480 for type 5", 5, 720, 480, 2880, false, kDVInputConfigured},
      {"720x500 for a 576-line type", 0, 720, 500, 2880, false, kDVInputBadSource},
      {"720x480 for type 4", 4, 720, 480, 2880, false, kDVInputBadSource},
      {"719 wide", 0, 719, 576, 2880, false, kDVInputBadSource},
      {"row bytes one short", 4, 720, 576, 2879, false, kDVInputBadSource},
      {"bottom-up row bytes one short", 5, 720, 576, -2879, false, kDVInputBadSource},
      {"zero row bytes", 0, 720, 576, 0, false, kDVInputBadSource},
      {"most negative row bytes", 0, 720, 576, INT32_MIN, false, kDVInputConfigured},
      {"null source", 0, 720, 576, 2880, true, kDVInputBadSource},
      {"50 Mb/s at width 360 still reads 720", 4, 360, 576, 2880, false, kDVInputBadSource},
      {"half-size 4:2:0", 0, 360, 288, 1440, false, kDVInputConfigured},
      {"half-size 4:2:0 one line short", 0, 360, 287, 1440, false, kDVInputBadSource},
  };
  for (const Case& c : cases) {
    OwnedConverter conv = make(dv_create_input_converter_bgr4, c.type);
    const uint8_t* source = c.null_source ? nullptr : pic.top(false);
    EXPECT_EQ(conv->configure(conv.get(), source, c.row_bytes, c.width, c.height), c.result) << c.name;
    // The arguments are stored even when configure refuses them, so a filled-in record does not
    // prove that it was accepted; only the result does.
    EXPECT_EQ(conv->source, source) << c.name;
    EXPECT_EQ(conv->row_bytes, c.row_bytes) << c.name;
    EXPECT_EQ(conv->width, c.width) << c.name;
    EXPECT_EQ(conv->height, c.height) << c.name;
    EXPECT_EQ(conv->raw_work_buffer, nullptr) << c.name;
  }
  // The row bytes checked are those of the variant's pixel size.
  OwnedConverter packed = make(dv_create_input_converter_uyvy, 0);
  // Packed 4:2:2 needs 720 * 2 = 1440 bytes a line, which the four-byte variant would refuse.
  EXPECT_EQ(packed->configure(packed.get(), pic.top(false), 1440, 720, 576), kDVInputConfigured);
  OwnedConverter rgb24 = make(dv_create_input_converter_bgr3, 0);
  // 24-bit RGB needs 720 * 3 = 2160, so 2159 is one byte short.
  EXPECT_EQ(rgb24->configure(rgb24.get(), pic.top(false), 2159, 720, 576), kDVInputBadSource);
}

// The factory still returns a usable record for a type it has no kernels for; the refusal comes
// from configure. The source is a full 1920x1080 picture with matching row bytes, so the result
// cannot be blamed on its size.
TEST(InputConverter, TypesWithoutKernelsFailConfigureCleanly) {
  TightPicture pic(1920, 1080, 4);
  for (uint32_t type : {1u, 99u}) {
    OwnedConverter conv = make(dv_create_input_converter_vuya, type);
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->stream_type, type);
    EXPECT_EQ(conv->configure(conv.get(), pic.top(false), 1920 * 4, 1920, 1080), kDVInputUnsupported);
    EXPECT_EQ(conv->raw_work_buffer, nullptr);
  }
}

TEST(InputConverter, ReleaseWithoutWorkBufferChangesNothing) {
  OwnedConverter conv = make(dv_create_input_converter_yuy2, 0);
  DVInputConverter before;
  // A byte copy takes the padding along with the members, which makes the later memcmp of the
  // whole record meaningful.
  std::memcpy(&before, conv.get(), sizeof before);
  EXPECT_EQ(conv->release_buffer(conv.get()), 0u);
  EXPECT_EQ(std::memcmp(&before, conv.get(), sizeof before), 0);
}

// Every macroblock of the frame's placement table stays inside an exactly
// sized picture, read top-down and bottom-up.
TEST(InputConverter, WholeFrameFetchStaysInsideTheSource) {
  for (uint32_t type : {0u, 4u, 5u}) {
    // Type 5 is the 480-line stream; the others have 576 lines. A taller picture than the stream
    // needs would hide a read past the last line.
    const uint32_t height = type == 5 ? 480 : 576;
    const DVMacroblockPosition* placement = kDVMacroblockPlacement[type];
    ASSERT_NE(placement, nullptr);
    for (bool bottom_up : {false, true}) {
      TightPicture pic(720, height, 3);
      OwnedConverter conv = make(dv_create_input_converter_bgr3_studio, type);
      // Row bytes turn negative together with the start at the last stored line, so the fetch
      // walks backwards through memory. This must succeed before fetching, hence ASSERT.
      ASSERT_EQ(
          conv->configure(conv.get(), pic.top(bottom_up), bottom_up ? -pic.stride : pic.stride, 720, height),
          kDVInputConfigured);
      DVMacroblock mb;
      for (uint32_t i = 0; i < dv_placement_set_size(type); ++i) {
        conv->fetch_macroblock(conv.get(), placement[i].x, placement[i].y, &mb);
        // Only one sample is compared, the last of the first luma block, because the loop is
        // mainly about which addresses the fetch reads. The studio variant keeps grey at 128,
        // while full-range scaling would turn it into 126.
        ASSERT_EQ(mb.block[kDVBlockY0][63], 128);  // studio grey keeps its level
      }
    }
  }
}

}  // namespace
