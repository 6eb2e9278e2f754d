// The decoder frame pipeline through the C API on synthetic frames: length
// and destination checks, damaged macroblocks, letterbox and half-size
// choices, and the failures that must leave the destination untouched.
#include "dv/decode/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dv/core/placement.h"
#include "korvan/korvan.h"
#include "tests/dv/support/decodable_frame.h"

namespace {

using dvtest::FrameLayout;

constexpr uint32_t kUYVY = 0x59565955;
constexpr uint32_t kYuYv = 0x76597559;
constexpr uint8_t kUntouched = 0xAB;

const FrameLayout kPal420{.is_50hz = true, .stype = 0};
const FrameLayout kNtsc411{.is_50hz = false, .stype = 0};
const FrameLayout kPal1080{.is_50hz = true, .channels = 4, .stype = 20};
const FrameLayout kPal720{.is_50hz = true, .channels = 2, .stype = 24};

struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> bytes;
  Picture(uint32_t w, uint32_t h) : width(w), height(h), bytes(size_t{2} * w * h, kUntouched) {}
  int32_t decode(const std::vector<uint8_t>& frame, uint32_t flags = 0, uint32_t fourcc = kUYVY,
                 size_t length = 0) {
    return DecompressBuffer_DV(frame.data(), static_cast<uint32_t>(length ? length : frame.size()),
                               bytes.data(), static_cast<int32_t>(2 * width), width, height, flags, fourcc, 0,
                               0);
  }
  bool untouched() const {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kUntouched; });
  }
  const uint8_t* pixel(uint32_t x, uint32_t y) const { return bytes.data() + (size_t{y} * width + x) * 2; }
};

TEST(Decoder, DecodesSyntheticFramesOfEveryKind) {
  struct Case {
    FrameLayout layout;
    uint32_t width, height;
  } cases[] = {{kPal420, 720, 576},
               {kNtsc411, 720, 480},
               {kPal1080, 1440, 1080},
               {kPal720, 960, 720},
               {{.is_50hz = false, .channels = 2, .stype = 4}, 720, 480},
               {{.is_50hz = false, .channels = 4, .stype = 21}, 1280, 1080}};
  for (const Case& k : cases) {
    Picture picture(k.width, k.height);
    EXPECT_EQ(picture.decode(dvtest::make_decodable_frame(k.layout, 1)), 1) << k.width << "x" << k.height;
    EXPECT_NE(*picture.pixel(k.width - 1, k.height - 1), kUntouched);
  }
}

TEST(Decoder, FramesShorterThanTheirSequencesFail) {
  for (const FrameLayout& layout : {kPal420, kNtsc411, kPal1080, kPal720}) {
    const std::vector<uint8_t> frame = dvtest::make_decodable_frame(layout, 2);
    const uint32_t height = layout.channels == 4   ? 1080
                            : layout.channels == 2 ? 720
                            : layout.is_50hz       ? 576
                                                   : 480;
    const uint32_t width = layout.channels == 4 ? 1440 : layout.channels == 2 ? 960 : 720;
    Picture picture(width, height);
    // The frame cut by one byte, in a buffer of exactly that size: no read past it.
    std::vector<uint8_t> cut(frame.begin(), frame.end() - 1);
    EXPECT_EQ(picture.decode(cut), 0) << frame.size();
    EXPECT_TRUE(picture.untouched());
    EXPECT_EQ(picture.decode(frame), 1) << frame.size();
  }
}

TEST(Decoder, DamagedMacroblocksKeepTheirAreaAndReportTwo) {
  std::vector<uint8_t> frame = dvtest::make_decodable_frame(kPal420, 3);
  const std::vector<size_t> payloads = dvtest::video_payload_offsets(frame);
  // The first video blocks of the frame carry macroblocks (288, 96) and (144, 288).
  frame[payloads[0]] |= 0x10;
  frame[payloads[1]] |= 0x10;
  Picture picture(720, 576);
  EXPECT_EQ(picture.decode(frame), 2);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      ASSERT_EQ(picture.pixel(288 + x, 96 + y)[1], kUntouched);
      ASSERT_EQ(picture.pixel(144 + x, 288 + y)[1], kUntouched);
    }
  }
  EXPECT_NE(picture.pixel(0, 0)[1], kUntouched);
}

TEST(Decoder, DamagedMacroblocksOnThe411StripPathKeepTheirArea) {
  std::vector<uint8_t> frame = dvtest::make_decodable_frame(kNtsc411, 4);
  frame[dvtest::video_payload_offsets(frame)[3]] |= 0x10;  // macroblock (0, 0)
  Picture picture(720, 480);
  EXPECT_EQ(picture.decode(frame), 2);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(picture.pixel(x, y)[1], kUntouched) << x << " " << y;
  }
  EXPECT_NE(picture.pixel(32, 0)[1], kUntouched);
}

TEST(Decoder, EveryMacroblockDamagedFails) {
  // The builder's video blocks are all 0xFF: STA bit 0 set everywhere.
  for (const FrameLayout& layout : {kPal420, kPal720}) {
    const std::vector<uint8_t> frame = dvtest::make_frame(layout);
    Picture picture(layout.channels == 2 ? 960 : 720, layout.channels == 2 ? 720 : 576);
    EXPECT_EQ(picture.decode(frame), 0);
    EXPECT_TRUE(picture.untouched());
  }
}

TEST(Decoder, DestinationsThatCannotHoldThePictureFail) {
  const std::vector<uint8_t> sd = dvtest::make_decodable_frame(kPal420, 5);
  const std::vector<uint8_t> hd = dvtest::make_decodable_frame(kPal1080, 5);
  struct Case {
    const std::vector<uint8_t>* frame;
    uint32_t width, height;
  } cases[] = {{&sd, 720, 500}, {&sd, 700, 576},   {&sd, 720, 486},
               {&hd, 720, 540}, {&hd, 1600, 1080}, {&hd, 1440, 1000}};
  for (const Case& k : cases) {
    Picture picture(k.width, k.height);
    EXPECT_EQ(picture.decode(*k.frame), 0) << k.width << "x" << k.height;
    EXPECT_TRUE(picture.untouched());
  }
  Picture picture(720, 576);
  EXPECT_EQ(DecompressBuffer_DV(sd.data(), static_cast<uint32_t>(sd.size()), picture.bytes.data(), 1000, 720,
                                576, 0, kUYVY, 0, 0),
            0);
  EXPECT_EQ(DecompressBuffer_DV(sd.data(), static_cast<uint32_t>(sd.size()), nullptr, 1440, 720, 576, 0,
                                kUYVY, 0, 0),
            0);
  EXPECT_EQ(picture.decode(sd, 0, 0x12345678), 0);
  EXPECT_TRUE(picture.untouched());
}

TEST(Decoder, A625FrameAtHeight480IsNotWhereThe525TypePutsItsBlocks) {
  // Height 480 asks for the 525/60 geometry; the frame's header blocks say
  // 625/50, so none of its macroblocks is taken for a 525/60 one.
  Picture picture(720, 480);
  EXPECT_EQ(picture.decode(dvtest::make_decodable_frame(kPal420, 6)), 0);
  EXPECT_TRUE(picture.untouched());
  Picture ntsc(720, 480);
  EXPECT_EQ(ntsc.decode(dvtest::make_decodable_frame(kNtsc411, 6)), 1);
}

TEST(Decoder, SixteenByNineLetterboxesAtHalfSizeUnlessTheCallerSaysNot) {
  FrameLayout wide = kPal420;
  wide.disp = 2;  // BCSYS 0, DISP 2: 16:9
  const std::vector<uint8_t> frame = dvtest::make_decodable_frame(wide, 7);
  Picture boxed(360, 288), plain(360, 288);
  EXPECT_EQ(boxed.decode(frame, 0, kYuYv), 1);
  EXPECT_EQ(plain.decode(frame, kDVFlagWide, kYuYv), 1);
  const uint8_t black[4] = {0, 128, 0, 128};
  EXPECT_EQ(0, std::memcmp(boxed.pixel(0, 35), black, 4));
  EXPECT_NE(0, std::memcmp(boxed.pixel(0, 36), black, 4));
  EXPECT_EQ(0, std::memcmp(boxed.pixel(0, 252), black, 4));
  EXPECT_NE(0, std::memcmp(plain.pixel(0, 0), black, 4));
  EXPECT_NE(*plain.pixel(359, 287), kUntouched);
}

TEST(Decoder, LetterboxOnlySqueezesThePathsThatCan) {
  // 50 Mb/s at half size has no squeezing store: a 16:9 frame fills the
  // whole 288 rows, with no border offset pushing it past the buffer.
  const std::vector<uint8_t> frame =
      dvtest::make_decodable_frame({.is_50hz = true, .channels = 2, .stype = 4, .disp = 2}, 8);
  Picture picture(360, 288);
  EXPECT_EQ(picture.decode(frame, 0, kYuYv), 1);
  const uint8_t black[4] = {0, 128, 0, 128};
  EXPECT_NE(0, std::memcmp(picture.pixel(0, 0), black, 4));
  EXPECT_NE(*picture.pixel(359, 287), kUntouched);
}

TEST(Decoder, AnInvalidStreamTypeFails) {
  // An unknown DVCPRO HD STYPE leaves only the 525/60 bit: type 1.
  const std::vector<uint8_t> frame = dvtest::make_decodable_frame({.is_50hz = false, .stype = 0x1C}, 9);
  Picture picture(720, 576);
  EXPECT_EQ(picture.decode(frame), 0);
  EXPECT_TRUE(picture.untouched());
}

// DVCPRO HD macroblock of DC-only blocks: luma blocks Y0-Y3 with the given
// DC values, chroma at 0, frame or field mode, at the first video block.
std::vector<uint8_t> hd_frame_with_dc_macroblock(const FrameLayout& layout, const int (&luma_dc)[4],
                                                 bool field) {
  std::vector<uint8_t> frame = dvtest::make_decodable_frame(layout, 10);
  uint8_t* payload = frame.data() + dvtest::video_payload_offsets(frame)[0];
  std::memset(payload, 0, 77);
  payload[0] = 0x0F;  // STA 0, QNO 15
  uint8_t* area = payload + 1;
  for (int block = 0; block < 8; ++block) {
    const int dc = block < 4 ? luma_dc[block] : 0;
    const int mode = block == 0 && field ? 1 : 0;
    area[0] = static_cast<uint8_t>((dc & 0x1FF) >> 1);
    area[1] = static_cast<uint8_t>((dc & 1) << 7 | mode << 6 | 0x06);  // class 0, end of block
    area += block < 6 ? 10 : 8;
  }
  return frame;
}

TEST(Decoder, HDFieldMacroblocksInterleaveTheirFieldBlocks) {
  const int dc[4] = {-100, -100, 100, 100};  // dark upper blocks, light lower ones
  const uint32_t x = 576, y = 208;           // first macroblock of a 1080-line 50 Hz frame
  Picture frame_mode(1440, 1080), field_mode(1440, 1080), exchanged(1440, 1080);
  ASSERT_NE(frame_mode.decode(hd_frame_with_dc_macroblock(kPal1080, dc, false)), 0);
  ASSERT_NE(field_mode.decode(hd_frame_with_dc_macroblock(kPal1080, dc, true)), 0);
  ASSERT_NE(exchanged.decode(hd_frame_with_dc_macroblock(kPal1080, dc, true), kDVFlagSwapFieldLines), 0);
  const uint8_t dark = frame_mode.pixel(x, y)[1];
  const uint8_t light = frame_mode.pixel(x, y + 15)[1];
  ASSERT_LT(dark + 50, light);
  EXPECT_EQ(frame_mode.pixel(x + 15, y + 7)[1], dark);
  EXPECT_EQ(frame_mode.pixel(x + 15, y + 8)[1], light);
  for (uint32_t r = 0; r < 16; ++r) {
    // Field mode: the upper blocks hold the first field (even lines); with
    // the field exchange flag the two fields swap.
    EXPECT_EQ(field_mode.pixel(x + 3, y + r)[1], r % 2 == 0 ? dark : light) << r;
    EXPECT_EQ(exchanged.pixel(x + 12, y + r)[1], r % 2 == 0 ? light : dark) << r;
  }
}

TEST(Decoder, NtscPicturesSitFourLinesDownIn486Lines) {
  const uint8_t black[4] = {128, 0, 128, 0};
  // 50 Mb/s: black border lines above and below.
  Picture dv50(720, 486);
  EXPECT_EQ(dv50.decode(dvtest::make_decodable_frame({.is_50hz = false, .channels = 2, .stype = 4}, 11)), 1);
  for (uint32_t r : {0u, 3u, 484u, 485u}) EXPECT_EQ(0, std::memcmp(dv50.pixel(718, r), black, 4)) << r;
  EXPECT_NE(0, std::memcmp(dv50.pixel(718, 4), black, 4));
  // 4:1:1 at full size: the strip pass writes the 480 picture lines only.
  Picture ntsc(720, 486);
  EXPECT_EQ(ntsc.decode(dvtest::make_decodable_frame(kNtsc411, 11)), 1);
  for (uint32_t r : {0u, 3u, 484u, 485u}) EXPECT_EQ(ntsc.pixel(719, r)[1], kUntouched) << r;
  EXPECT_NE(ntsc.pixel(719, 4)[1], kUntouched);
  EXPECT_NE(ntsc.pixel(719, 483)[1], kUntouched);
}

TEST(Decoder, HalfSizeChoice) {
  struct Case {
    uint32_t width, height;
    bool half;
  } cases[] = {{360, 288, true},  {360, 1000, true}, {480, 360, true}, {640, 360, true},
               {720, 540, true},  {960, 540, true},  {640, 540, true}, {480, 540, false},
               {720, 576, false}, {960, 720, false}, {720, 360, false}};
  for (const Case& k : cases)
    EXPECT_EQ(dv_decode_half_size(k.width, k.height), k.half) << k.width << "x" << k.height;
}

}  // namespace
