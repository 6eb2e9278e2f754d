// DVCPRO HD frames from every source variant at the coded and the full
// width, decoded by our decoder, and 1080-line field macroblocks: their
// luma and chroma lines grouped by field, with and without the exchange of
// field lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dv/encode/encode_hd.h"
#include "dv/core/pixel_format.h"
#include "dv/core/placement.h"
#include "dv/core/tables.h"
#include "dv/input/input_kernels.h"
#include "korvan/korvan.h"
#include "tests/dv/support/encoder_sources.h"
#include "tests/dv/support/picture_compare.h"

namespace {

using dvtest::Planes;
using dvtest::Sampling;
using dvtest::smooth_picture;

// Ties the two ways a type is named here: the flags select it in the C API, while the stream type
// selects the placement table and the converter. Both must mean the same type, or the expected
// picture would be gathered for another layout than the encoded one.
struct HdType {
  const char* name;
  uint32_t stream_type;
  uint32_t flags;
  // Points at the library's own table; nothing here owns or frees it.
  const DVHDInputGeometry* geometry;
  uint32_t frame_bytes;
};

// The order matters: tests below take entries 0 and 1 as the 720-line types and 2 and 3 as the
// 1080-line ones.
const HdType kTypes[] = {
    {"720p50", kDVStream720_50, kDVFlagEncodeHD | kDVFlagEncodeHD50Hz, &kDVHDInput720p, 288000},
    {"720p5994", kDVStream720_60, kDVFlagEncodeHD, &kDVHDInput720p, 240000},
    {"1080i50", kDVStream1080_50, kDVFlagEncodeHD | kDVFlagEncodeHD50Hz, &kDVHDInput1080i50, 576000},
    {"1080i5994", kDVStream1080_60, kDVFlagEncodeHD, &kDVHDInput1080i60, 480000},
};

// The coded picture the converter hands the encoder, gathered from its
// fetches into planes in frame order.
Planes coded_picture(DVInputConverter* conv, const HdType& t) {
  // The converter must already be configured, with its lines prepared where it asks for that,
  // since the fetches below read straight from it.
  const DVHDInputGeometry& g = *t.geometry;
  Planes p = dvtest::make_planes(g.coded_width, g.height, Sampling::k422);
  const DVMacroblockPosition* placement = kDVMacroblockPlacement[t.stream_type];
  for (uint32_t i = 0; i < dv_placement_set_size(t.stream_type); ++i) {
    const uint32_t x = placement[i].x, y = placement[i].y;
    // Some placement entries have no macroblock in the picture; their coordinates must not reach
    // the fetch.
    if (x == kDVNoPicture) continue;
    DVMacroblock mb;
    conv->fetch_macroblock(conv, x, y, &mb);
    const bool side_by_side = g.has_bottom_row && y == 1072;
    for (int h = 0; h < 2; ++h) {
      const uint32_t hx = side_by_side ? x + 16 * h : x, hy = side_by_side ? y : y + 8 * h;
      for (uint32_t k = 0; k < 8; ++k) {
        const size_t row = size_t{hy + k};
        // Each half takes two luma blocks side by side and one block of each chroma. A chroma
        // block is 8 samples wide but spans 16 luma columns, so its offset and row length are
        // halved below.
        std::memcpy(&p.y[row * g.coded_width + hx], mb.block[kDVBlockY0 + 2 * h] + 8 * k, 8);
        std::memcpy(&p.y[row * g.coded_width + hx + 8], mb.block[kDVBlockY1 + 2 * h] + 8 * k, 8);
        std::memcpy(&p.cr[row * g.coded_width / 2 + hx / 2], mb.block[kDVBlockCr0 + h] + 8 * k, 8);
        std::memcpy(&p.cb[row * g.coded_width / 2 + hx / 2], mb.block[kDVBlockCb0 + h] + 8 * k, 8);
      }
    }
  }
  return p;
}

Planes decode_coded(const std::vector<uint8_t>& frame, const DVHDInputGeometry& g, uint32_t flags = 0) {
  // Decodes at the coded width, so the decoder's picture lines up with the coded planes sample for
  // sample.
  std::vector<uint8_t> picture(size_t{2} * g.coded_width * g.height);
  // The whole vector is passed as the frame, so callers must size it to the type exactly. EXPECT
  // is used because a function that returns a value cannot hold an ASSERT.
  EXPECT_EQ(DecompressBuffer_DV(frame.data(), static_cast<uint32_t>(frame.size()), picture.data(),
                                static_cast<int32_t>(2 * g.coded_width), g.coded_width, g.height, flags,
                                kDVFourCC_UyVy, 0, 0),
            1);
  return dvtest::unpack_packed422(picture.data(), static_cast<int32_t>(2 * g.coded_width), g.coded_width,
                                  g.height, Sampling::k422, false, true);
}

// One test per type, so that a sharded run spreads the work.
class EncoderHdType : public ::testing::TestWithParam<HdType> {};

// Each variant at both widths: the frame has the type's size and our
// decoder gives back the picture the converter delivered.
TEST_P(EncoderHdType, EveryVariantAtBothWidthsDecodesToItsCodedPicture) {
  const HdType& t = GetParam();
  const DVHDInputGeometry& g = *t.geometry;
  for (const dvtest::SourceVariant& v : dvtest::kSourceVariants) {
    for (const uint32_t width : {g.coded_width, g.full_width}) {
      const std::vector<uint8_t> source = smooth_picture(width, g.height, v.bytes_per_pixel);
      const int32_t row_bytes = static_cast<int32_t>(width) * v.bytes_per_pixel;
      // Room for the largest type; the vector is cut to the real size once the returned count has
      // been checked.
      std::vector<uint8_t> frame(576000);
      const int32_t n = CompressBuffer_DV(source.data(), row_bytes, frame.data(), 0, width, g.height, 0,
                                          t.flags | v.flags, v.fourcc);
      ASSERT_EQ(n, static_cast<int32_t>(t.frame_bytes)) << t.name << " " << v.name << " " << width;
      frame.resize(t.frame_bytes);

      // Builds the same kind of converter for this format and stream type, so the expectation is
      // the picture after colour conversion and scaling. The comparison then measures the coding
      // loss alone, for RGB and full-width sources too.
      DVInputConverter* conv = dv_input_converter_factory(
          *dv_pixel_format_from_fourcc(v.fourcc, DVDirection::kEncode), v.flags)(0, t.stream_type);
      ASSERT_EQ(conv->configure(conv, source.data(), row_bytes, width, g.height), 0u);
      // Not every converter has this step. Where it exists it runs over all lines before the first
      // fetch.
      if (conv->prepare_lines) conv->prepare_lines(conv, 0, g.height);
      const Planes expected = coded_picture(conv, t);
      // The planes are copies, so the converter can go before they are compared.
      conv->destroy(conv);

      const Planes decoded = decode_coded(frame, g);
      const double psnr[3] = {dvtest::compare_planes(expected.y, decoded.y).psnr,
                              dvtest::compare_planes(expected.cb, decoded.cb).psnr,
                              dvtest::compare_planes(expected.cr, decoded.cr).psnr};
      // Each plane must reach 40 dB by itself, so good luma cannot hide bad chroma.
      for (double p : psnr) EXPECT_GE(p, 40.0) << t.name << " " << v.name << " " << width;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryType, EncoderHdType, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<HdType>& info) { return std::string(info.param.name); });

// The second frame of a 720-line pair takes the second placement set (its
// own sequence numbers); our decoder follows the frame's own marking.
TEST(EncoderHd, SecondFrameOfA720LinePairDecodes) {
  for (const HdType& t : {kTypes[0], kTypes[1]}) {
    const DVHDInputGeometry& g = *t.geometry;
    const std::vector<uint8_t> source = smooth_picture(g.coded_width, g.height, 2);
    // The source is already 4:2:2 at the coded width, so it serves directly as the reference and
    // no converter is needed.
    const Planes reference = dvtest::unpack_packed422(source.data(), static_cast<int32_t>(2 * g.coded_width),
                                                      g.coded_width, g.height, Sampling::k422, false, true);
    std::vector<uint8_t> first(t.frame_bytes), second(t.frame_bytes);
    ASSERT_EQ(CompressBuffer_DV(source.data(), static_cast<int32_t>(2 * g.coded_width), first.data(), 0,
                                g.coded_width, g.height, 0, t.flags, kDVFourCC_UyVy),
              static_cast<int32_t>(t.frame_bytes));
    ASSERT_EQ(
        CompressBuffer_DV(source.data(), static_cast<int32_t>(2 * g.coded_width), second.data(), 0,
                          g.coded_width, g.height, 0, t.flags | kDVFlagEncodeSecondFrame, kDVFourCC_UyVy),
        static_cast<int32_t>(t.frame_bytes));
    // Guards against a flag that is ignored, which would still decode well below.
    EXPECT_NE(first, second) << t.name;
    for (const auto* frame : {&first, &second}) {
      // No flag tells the decoder which frame of the pair it gets.
      const Planes decoded = decode_coded(*frame, g);
      EXPECT_GE(dvtest::compare_planes(reference.y, decoded.y).psnr, 40.0) << t.name;
      EXPECT_GE(dvtest::compare_planes(reference.cr, decoded.cr).psnr, 40.0) << t.name;
    }
  }
}

// Interlaced content: each field's lines have their own luma and chroma.
std::vector<uint8_t> two_field_picture(uint32_t width, uint32_t height) {
  // The rows of the two fields are 120 apart in luma and 80 to 90 in chroma, so a line placed in
  // the wrong field gives a large error.
  static const uint8_t kField[2][3] = {{60, 170, 100}, {180, 90, 190}};  // Y, Cb, Cr
  std::vector<uint8_t> bytes(size_t{2} * width * height);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t x = 0; x < width; x += 2) {
      uint8_t* p = &bytes[(size_t{r} * width + x) * 2];
      const uint8_t* c = kField[r & 1];
      // Runs from 0 at the left edge to 31 at the right. At the middle it is 16, which makes an
      // even row Y 76, Cb 154, Cr 116. No sum leaves the byte range.
      const auto ramp = static_cast<uint8_t>(x * 32 / width);
      p[0] = static_cast<uint8_t>(c[1] - ramp);
      p[1] = static_cast<uint8_t>(c[0] + ramp);
      p[2] = static_cast<uint8_t>(c[2] + ramp);
      p[3] = static_cast<uint8_t>(c[0] + ramp);
    }
  }
  return bytes;
}

// Whether the video block of the first macroblock carries the field flag
// (the DCT-mode bit after the 9-bit DC of its first block): sequence 0,
// block 7, byte 5.
bool first_macroblock_is_field(const std::vector<uint8_t>& frame) {
  // Blocks 0-6 are header, subcode, VAUX and the first audio block, so block 7 is the first video
  // block. Byte 3 follows its ID, byte 4 has the upper eight DC bits, and byte 5 starts with the
  // ninth, which puts the mode at 0x40.
  return (frame[7 * 80 + 5] & 0x40) != 0;
}

TEST(EncoderHd, FieldMacroblocksKeepEachFieldsChroma) {
  for (const HdType& t : {kTypes[2], kTypes[3]}) {
    const DVHDInputGeometry& g = *t.geometry;
    const std::vector<uint8_t> source = two_field_picture(g.coded_width, g.height);
    const Planes reference = dvtest::unpack_packed422(source.data(), static_cast<int32_t>(2 * g.coded_width),
                                                      g.coded_width, g.height, Sampling::k422, false, true);
    // The flag goes to both encoder and decoder, so the two exchanges cancel and the same
    // reference serves both rounds.
    for (const uint32_t swap : {0u, uint32_t{kDVFlagSwapFieldLines}}) {
      std::vector<uint8_t> frame(t.frame_bytes);
      ASSERT_EQ(CompressBuffer_DV(source.data(), static_cast<int32_t>(2 * g.coded_width), frame.data(), 0,
                                  g.coded_width, g.height, 0, t.flags | swap, kDVFourCC_UyVy),
                static_cast<int32_t>(t.frame_bytes));
      // Without this check the picture could come back well from frame macroblocks and the field
      // path would go untested.
      EXPECT_TRUE(first_macroblock_is_field(frame)) << t.name;
      const Planes decoded = decode_coded(frame, g, swap);
      for (const auto& [a, b] : {std::pair{&reference.y, &decoded.y},
                                 {&reference.cb, &decoded.cb},
                                 {&reference.cr, &decoded.cr}}) {
        const dvtest::PlaneDifference d = dvtest::compare_planes(*a, *b);
        EXPECT_GE(d.psnr, 40.0) << t.name << " swap " << swap;
        // PSNR averages over the plane and could hide a few lines with the other field's chroma; a
        // limit on the largest single difference does not.
        EXPECT_LE(d.max_difference, 6) << t.name << " swap " << swap;
      }
    }
  }
}

// The counterpart of the field test: an encoder that marked every macroblock as field would pass
// that one and fail here.
TEST(EncoderHd, ProgressiveContentStaysInFrameMacroblocks) {
  const HdType& t = kTypes[3];
  const DVHDInputGeometry& g = *t.geometry;
  const std::vector<uint8_t> source = smooth_picture(g.coded_width, g.height, 2);
  std::vector<uint8_t> frame(t.frame_bytes);
  ASSERT_GT(CompressBuffer_DV(source.data(), static_cast<int32_t>(2 * g.coded_width), frame.data(), 0,
                              g.coded_width, g.height, 0, t.flags, kDVFourCC_UyVy),
            0);
  EXPECT_FALSE(first_macroblock_is_field(frame));
}

// The field split puts even lines in the upper block of each pair and odd
// lines in the lower one, for chroma as for luma.
TEST(EncoderHd, FieldSplitGroupsLumaAndChromaLines) {
  DVMacroblock mb;
  for (int b = 0; b < 8; ++b) {
    // Values rise by one along a block and start 32 higher in the next, so a line's bytes show
    // where it came from; the last block wraps past 255.
    for (int i = 0; i < 64; ++i) mb.block[b][i] = static_cast<uint8_t>(b * 32 + i);
  }
  // The split works in place, so the original order is kept for the comparison.
  const DVMacroblock frame = mb;
  dv_split_hd_fields(mb);
  // Each pair is two blocks stacked in the picture, which together hold 16 lines.
  const int pairs[4][2] = {{kDVBlockY0, kDVBlockY2},
                           {kDVBlockY1, kDVBlockY3},
                           {kDVBlockCr0, kDVBlockCr1},
                           {kDVBlockCb0, kDVBlockCb1}};
  for (const auto& [upper, lower] : pairs) {
    for (int line = 0; line < 16; ++line) {
      const uint8_t* source = frame.block[line < 8 ? upper : lower] + 8 * (line & 7);
      const uint8_t* placed = mb.block[(line & 1) ? lower : upper] + 8 * (line >> 1);
      EXPECT_EQ(std::memcmp(source, placed, 8), 0) << upper << " line " << line;
    }
  }
}

// The 31 steps are sent as class and QNO pairs whose step is that step.
TEST(EncoderHd, EveryStepHasAClassAndQno) {
  for (int s = 0; s < kDVHDStepCount; ++s) {
    const DVHDQuantiser q = dv_hd_quantiser(s);
    // Checked from step to pair and back only; nothing here asks that a pair be the only one for
    // its step.
    EXPECT_EQ(kDVHDStepIndex[q.klass][q.qno], s) << s;
  }
}

}  // namespace
