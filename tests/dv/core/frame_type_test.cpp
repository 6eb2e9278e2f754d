// Frame-type detection from the header and VAUX packs, and the length
// fallback when the packs are missing.
#include <gtest/gtest.h>

#include "dv/core/stream_type.h"
#include "tests/dv/support/dv_frame_builder.h"

namespace {

using dvtest::FrameLayout;
using dvtest::make_frame;

// Passes the whole buffer, so the vector's size is the length the detector sees. The default
// height of 576 also serves the HD and 525-line layouts below, whose expected types show that
// header and packs outrank the height.
DVFrameType detect(const std::vector<uint8_t>& frame, uint32_t height = 576) {
  return dv_detect_frame_type(frame.data(), frame.size(), height);
}

TEST(FrameType, FromHeaderAndPacks) {
  struct Case {
    const char* what;
    FrameLayout layout;
    DVFrameType expected;
  };
  // The rows that test DISP leave is_50hz out and expect low byte 0, so they depend on FrameLayout
  // defaulting to the 50 Hz system.
  const Case cases[] = {
      {"625/50 4:2:0", {.is_50hz = true, .stype = 0}, 0x4000 | 0},
      {"625/50 APT 4:1:1", {.is_50hz = true, .stype = 0, .apt_411 = true}, 0x4000 | 2},
      {"525/60 is 4:1:1 whatever APT says", {.is_50hz = false, .stype = 0}, 0x4000 | 3},
      {"525/60 50 Mb/s", {.is_50hz = false, .channels = 2, .stype = 4}, 0x4000 | 5},
      {"720-line 50 Hz", {.is_50hz = true, .channels = 2, .stype = 24}, 0x4000 | 20},
      {"1080-line 60 Hz", {.is_50hz = false, .channels = 4, .stype = 21}, 0x4000 | 37},
      {"1080-line 50 Hz", {.is_50hz = true, .channels = 4, .stype = 20}, 0x4000 | 36},
      {"unknown HD STYPE keeps only the system bit", {.is_50hz = false, .stype = 0x1C}, 0x4000 | 1},
      {"BCSYS 0 DISP 2 is 16:9", {.stype = 0, .disp = 2, .bcsys = 0}, 0x4000 | 0x1000},
      {"BCSYS 1 DISP 7 is 16:9", {.stype = 0, .disp = 7, .bcsys = 1}, 0x4000 | 0x1000},
      {"BCSYS 1 DISP 6 is 16:9", {.stype = 0, .disp = 6, .bcsys = 1}, 0x4000 | 0x1000},
      {"BCSYS 0 DISP 7 is not", {.stype = 0, .disp = 7, .bcsys = 0}, 0x4000},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(make_frame(c.layout)), c.expected) << c.what;
}

TEST(FrameType, HeaderAndPackDisagreeOnSystem) {
  // Header says 625/50, the pack 60 Hz: the length decides.
  auto frame = make_frame({.is_50hz = false});
  // Bit 7 of byte 3, the first byte after the three-byte block ID, is the header's system flag.
  frame[3] |= 0x80;
  EXPECT_EQ(detect(frame) & 0xFF, 3u);
  // 144000 is 12 sequences of 150 blocks of 80 bytes. The header and packs near the start keep
  // their bytes, so the length alone turns type 3 into type 0.
  frame.resize(144000, 0);
  EXPECT_EQ(detect(frame) & 0xFF, 0u);
}

TEST(FrameType, SubcodeFirstMeansNoHeaderBlocks) {
  auto frame = make_frame({.is_50hz = false});
  // Move the first sequence's blocks one back, as in a 149-block frame.
  std::vector<uint8_t> shifted(frame.begin() + 80, frame.end());
  // 119200 is 10 x 149 x 80. Later sequences are still laid out for 150 blocks, which is enough
  // here because the packs come from the first one.
  shifted.resize(119200);
  ASSERT_EQ(shifted[0], 0x3F);
  EXPECT_EQ(detect(shifted), 3u);  // packs read from byte 368 on, no 0x4000
}

TEST(FrameType, LengthFallbackWithoutPacks) {
  struct Case {
    size_t length;
    uint32_t height;
    DVFrameType expected;
  };
  // The height settles what the length leaves open: 240000 is type 5 at 480 lines but 21 at 720.
  // Length 0 yields low byte 1, which has no geometry, while 1000 yields a plain 0, which is also
  // a valid type, so a caller can't read that result as an error.
  const Case cases[] = {
      {120000, 480, 0x4000 | 3},  {144000, 576, 0x4000 | 0},  {240000, 480, 0x4000 | 5},
      {288000, 576, 0x4000 | 4},  {240000, 720, 0x4000 | 21}, {288000, 720, 0x4000 | 20},
      {480000, 1080, 0x4000 | 37}, {576000, 1080, 0x4000 | 36},
      // 720-line frames are 240000/288000 bytes; 480000 at height 720 is a
      // 1080-line length.
      {480000, 720, 0x4000 | 37},
      // 525/60 frames of 149-block sequences count in their own unit.
      {119200, 480, 3}, {238400, 480, 5}, {238400, 720, 21}, {476800, 1080, 37},
      {0, 480, 0x4000 | 1}, {1000, 480, 0},
  };
  for (const auto& c : cases) {
    // Zeros hold no usable packs, which leaves only length and height to decide.
    std::vector<uint8_t> frame(c.length, 0);
    EXPECT_EQ(detect(frame, c.height), c.expected) << c.length << " at " << c.height;
  }
  // A subcode block first is not considered by the fallback.
  std::vector<uint8_t> frame(240000, 0);
  // The same byte that marks a subcode block in the test above; 0x4000 still comes back because
  // 240000 is a whole number of 150-block sequences.
  frame[0] = 0x3F;
  EXPECT_EQ(detect(frame, 480), 0x4000u | 5);
}

TEST(FrameType, ShortOrMissingFramesFallBackToTheLength) {
  const auto frame = make_frame({.is_50hz = true});
  const std::vector<uint8_t> zeros(1000, 0);
  // Each length is below the 457 bytes needed, so a real frame must give the same answer as zeros.
  // The zero buffer is longer than all four, which keeps the reads in bounds.
  for (size_t length : {size_t{0}, size_t{7}, size_t{80}, size_t{456}}) {
    EXPECT_EQ(dv_detect_frame_type(frame.data(), length, 576),
              dv_detect_frame_type(zeros.data(), length, 576))
        << length;
  }
  // The packs end at byte 456.
  EXPECT_EQ(dv_detect_frame_type(frame.data(), 457, 576), 0x4000u);
  // A null pointer is accepted and the length alone gives the type.
  EXPECT_EQ(dv_detect_frame_type(nullptr, 144000, 576), 0x4000u);
}

// The loop covers every value of the low byte; all but these nine must return null, so callers
// have to test the pointer before using it.
TEST(StreamGeometry, KnowsTheNineTypes) {
  for (uint32_t type = 0; type < 256; ++type) {
    const bool valid = type == 0 || type == 2 || type == 3 || type == 4 || type == 5 ||
                       type == 20 || type == 21 || type == 36 || type == 37;
    EXPECT_EQ(dv_stream_geometry(type) != nullptr, valid) << type;
  }
  EXPECT_EQ(dv_stream_geometry(36)->coded_width, 1440u);
  EXPECT_EQ(dv_stream_geometry(37)->coded_width, 1280u);
  EXPECT_EQ(dv_stream_geometry(21)->sequences, 20u);
}

}  // namespace
