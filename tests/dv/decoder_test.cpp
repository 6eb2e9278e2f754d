// The decoder frame pipeline through the C API on synthetic frames: length
// and destination checks, damaged macroblocks, letterbox and half-size
// choices, and the failures that must leave the destination untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dv/core/decoder.h"
#include "dv/core/placement.h"
#include "korvan/korvan.h"
#include "tests/dv/support/decodable_frame.h"

namespace {

using dvtest::FrameSpec;

// The code holds its characters from the lowest byte up: 0x55, 0x59, 0x56, 0x59 spell U, Y, V, Y.
// Luma is therefore the second byte of each pixel, whereas in kYuYv it is the first.
constexpr uint32_t kUYVY = 0x59565955;
constexpr uint32_t kYuYv = 0x76597559;
// Fills a picture before decoding, so a byte that still holds it counts as not written. A decoded
// sample that happened to equal 0xAB would look the same, so the checks depend on the frame
// contents that the seeds give.
constexpr uint8_t kUntouched = 0xAB;

const FrameSpec kPal420{.is_50hz = true, .stype = 0};
const FrameSpec kNtsc411{.is_50hz = false, .stype = 0};
const FrameSpec kPal1080{.is_50hz = true, .channels = 4, .stype = 20};
const FrameSpec kPal720{.is_50hz = true, .channels = 2, .stype = 24};

struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> bytes;
  // Both formats take two bytes per pixel, and rows are packed without padding, so 720x576 needs
  // 829440 bytes.
  Picture(uint32_t w, uint32_t h) : width(w), height(h), bytes(size_t{2} * w * h, kUntouched) {}
  // A length of 0 stands for the whole frame, so an empty input cannot be tested through this
  // helper. The pitch is the exact row size, 2 * width.
  int32_t decode(const std::vector<uint8_t>& frame, uint32_t flags = 0, uint32_t fourcc = kUYVY,
                 size_t length = 0) {
    return DecompressBuffer_DV(frame.data(), static_cast<uint32_t>(length ? length : frame.size()),
                               bytes.data(), static_cast<int32_t>(2 * width), width, height, flags,
                               fourcc, 0, 0);
  }
  bool untouched() const {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kUntouched; });
  }
  // Index 1 of the result is luma in UYVY. Only an even x starts a four-byte group that holds both
  // chroma samples.
  const uint8_t* pixel(uint32_t x, uint32_t y) const { return bytes.data() + (size_t{y} * width + x) * 2; }
};

TEST(Decoder, DecodesSyntheticFramesOfEveryKind) {
  struct Case {
    FrameSpec spec;
    uint32_t width, height;
  } cases[] = {{kPal420, 720, 576}, {kNtsc411, 720, 480}, {kPal1080, 1440, 1080}, {kPal720, 960, 720},
               {{.is_50hz = false, .channels = 2, .stype = 4}, 720, 480},
               {{.is_50hz = false, .channels = 4, .stype = 21}, 1280, 1080}};
  for (const Case& k : cases) {
    Picture picture(k.width, k.height);
    EXPECT_EQ(picture.decode(dvtest::make_decodable_frame(k.spec, 1)), 1) << k.width << "x" << k.height;
    // The bottom right pixel shows that decoding reached the end of the last row.
    EXPECT_NE(*picture.pixel(k.width - 1, k.height - 1), kUntouched);
  }
}

TEST(Decoder, FramesShorterThanTheirSequencesFail) {
  for (const FrameSpec& spec : {kPal420, kNtsc411, kPal1080, kPal720}) {
    const std::vector<uint8_t> frame = dvtest::make_decodable_frame(spec, 2);
    // The channel count picks the size for these four specs only. A 60 Hz four-channel frame is
    // 1280 wide in the test above, so adding one here needs another width.
    const uint32_t height = spec.channels == 4 ? 1080 : spec.channels == 2 ? 720 : spec.is_50hz ? 576 : 480;
    const uint32_t width = spec.channels == 4 ? 1440 : spec.channels == 2 ? 960 : 720;
    Picture picture(width, height);
    // The frame cut by one byte, in a buffer of exactly that size: no read past it.
    std::vector<uint8_t> cut(frame.begin(), frame.end() - 1);
    EXPECT_EQ(picture.decode(cut), 0) << frame.size();
    EXPECT_TRUE(picture.untouched());
    // The same picture then takes the full frame, which shows that the missing byte alone caused
    // the failure.
    EXPECT_EQ(picture.decode(frame), 1) << frame.size();
  }
}

TEST(Decoder, DamagedMacroblocksKeepTheirAreaAndReportTwo) {
  std::vector<uint8_t> frame = dvtest::make_decodable_frame(kPal420, 3);
  const std::vector<size_t> payloads = dvtest::video_payload_offsets(frame);
  // The first video blocks of the frame carry macroblocks (288, 96) and (144, 288).
  frame[payloads[0]] |= 0x10;
  // 0x10 is the lowest bit of the high nibble, the STA field, in the first payload byte. Using OR
  // leaves the low nibble as it was.
  frame[payloads[1]] |= 0x10;
  Picture picture(720, 576);
  EXPECT_EQ(picture.decode(frame), 2);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      ASSERT_EQ(picture.pixel(288 + x, 96 + y)[1], kUntouched);
      ASSERT_EQ(picture.pixel(144 + x, 288 + y)[1], kUntouched);
    }
  }
  // Without this check, a decoder that wrote nothing at all would pass the loops above.
  EXPECT_NE(picture.pixel(0, 0)[1], kUntouched);
}

TEST(Decoder, DamagedMacroblocksOnThe411StripPathKeepTheirArea) {
  std::vector<uint8_t> frame = dvtest::make_decodable_frame(kNtsc411, 4);
  frame[dvtest::video_payload_offsets(frame)[3]] |= 0x10;  // macroblock (0, 0)
  Picture picture(720, 480);
  EXPECT_EQ(picture.decode(frame), 2);
  for (uint32_t y = 0; y < 8; ++y) {
    // A 4:1:1 macroblock covers 32x8 pixels here, not 16x16, so x = 32 below is the first pixel of
    // its neighbour.
    for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(picture.pixel(x, y)[1], kUntouched) << x << " " << y;
  }
  EXPECT_NE(picture.pixel(32, 0)[1], kUntouched);
}

TEST(Decoder, EveryMacroblockDamagedFails) {
  // The builder's video blocks are all 0xFF: STA bit 0 set everywhere.
  for (const FrameSpec& spec : {kPal420, kPal720}) {
    const std::vector<uint8_t> frame = dvtest::make_frame(spec);
    Picture picture(spec.channels == 2 ? 960 : 720, spec.channels == 2 ? 720 : 576);
    // Some damage gives 2, but a frame with no usable macroblock gives 0, the same as a rejected
    // call.
    EXPECT_EQ(picture.decode(frame), 0);
    EXPECT_TRUE(picture.untouched());
  }
}

TEST(Decoder, DestinationsThatCannotHoldThePictureFail) {
  const std::vector<uint8_t> sd = dvtest::make_decodable_frame(kPal420, 5);
  const std::vector<uint8_t> hd = dvtest::make_decodable_frame(kPal1080, 5);
  // Larger is refused as well as smaller: 1600x1080 fails for a 1440x1080 frame. So does 720x540,
  // although the half-size choice accepts those dimensions.
  struct Case {
    const std::vector<uint8_t>* frame;
    uint32_t width, height;
  } cases[] = {{&sd, 720, 500}, {&sd, 700, 576}, {&sd, 720, 486}, {&hd, 720, 540}, {&hd, 1600, 1080},
               {&hd, 1440, 1000}};
  for (const Case& k : cases) {
    Picture picture(k.width, k.height);
    EXPECT_EQ(picture.decode(*k.frame), 0) << k.width << "x" << k.height;
    EXPECT_TRUE(picture.untouched());
  }
  Picture picture(720, 576);
  // A pitch of 1000 is below the 1440 bytes that a row of 720 pixels needs.
  EXPECT_EQ(DecompressBuffer_DV(sd.data(), static_cast<uint32_t>(sd.size()), picture.bytes.data(),
                                1000, 720, 576, 0, kUYVY, 0, 0),
            0);
  EXPECT_EQ(DecompressBuffer_DV(sd.data(), static_cast<uint32_t>(sd.size()), nullptr, 1440, 720,
                                576, 0, kUYVY, 0, 0),
            0);
  // The size and pitch are valid here, so only the unknown pixel format can cause the failure. The
  // check after it also covers the short pitch call, which used the same buffer.
  EXPECT_EQ(picture.decode(sd, 0, 0x12345678), 0);
  EXPECT_TRUE(picture.untouched());
}

TEST(Decoder, A625FrameAtHeight480DecodesWithTheNtscGeometry) {
  Picture picture(720, 480);
  // Either success value is accepted, 1 or 2; only 0 fails.
  EXPECT_NE(picture.decode(dvtest::make_decodable_frame(kPal420, 6)), 0);
  EXPECT_NE(*picture.pixel(719, 479), kUntouched);
}

TEST(Decoder, SixteenByNineLetterboxesAtHalfSizeUnlessTheCallerSaysNot) {
  FrameSpec wide = kPal420;
  wide.disp = 2;  // BCSYS 0, DISP 2: 16:9
  const std::vector<uint8_t> frame = dvtest::make_decodable_frame(wide, 7);
  Picture boxed(360, 288), plain(360, 288);
  EXPECT_EQ(boxed.decode(frame, 0, kYuYv), 1);
  EXPECT_EQ(plain.decode(frame, kDVFlagWide, kYuYv), 1);
  // One YuYv pixel pair with luma 0 and both chroma samples at the neutral 128.
  const uint8_t black[4] = {0, 128, 0, 128};
  // The picture keeps three quarters of the 288 rows, 216, which leaves 72 for two bars of 36.
  // Rows 0 to 35 are black, the picture fills 36 to 251, and the lower bar starts at 252.
  EXPECT_EQ(0, std::memcmp(boxed.pixel(0, 35), black, 4));
  EXPECT_NE(0, std::memcmp(boxed.pixel(0, 36), black, 4));
  EXPECT_EQ(0, std::memcmp(boxed.pixel(0, 252), black, 4));
  EXPECT_NE(0, std::memcmp(plain.pixel(0, 0), black, 4));
  EXPECT_NE(*plain.pixel(359, 287), kUntouched);
}

TEST(Decoder, HalfSizeChoice) {
  struct Case {
    uint32_t width, height;
    bool half;
  } cases[] = {{360, 288, true}, {360, 1000, true}, {480, 360, true},  {640, 360, true},
               {720, 540, true}, {960, 540, true},  {640, 540, true},  {480, 540, false},
               {720, 576, false}, {960, 720, false}, {720, 360, false}};
  for (const Case& k : cases) EXPECT_EQ(dv_decode_half_size(k.width, k.height), k.half) << k.width << "x" << k.height;
}

}  // namespace
