// The headered AES3 format.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/core/tav_aes3.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds hand-made eight-byte headers to the stream detector and compares the parsed fields, then
// checks that a copied detector keeps them and that a header one byte into the block is refused.
Bytes Header(uint8_t format, uint8_t layout) { return {'A', 'E', 'S', '3', format, layout, 0, 0}; }

TEST(TavAes3, HeaderVectors) {
  struct Case {
    Bytes bytes;
    uint32_t size;
    bool valid;
    uint32_t format, channels, bits;
  };
  // The layout byte's low three bits hold channels less one and the next two the sample size: 0x17
  // gives 7 + 1 = 8 channels and size code 2, 24 bits. Size code 3, as in 0x18, is refused.
  const Case cases[] = {
      {Header(12, 0x17), 8, true, 12, 8, 24},
      {Header(12, 0x0F), 8, true, 12, 8, 20},
      {Header(11, 0x00), 8, true, 11, 1, 16},
      {Header(11, 0xE1), 8, true, 11, 2, 16},  // bits 7-5 carry the rate code, not read
      {Header(11, 0x18), 8, false, 0, 0, 0},
      {Header(12, 0x17), 7, false, 0, 0, 0},
      {Header(13, 0x00), 8, false, 0, 0, 0},
      {{'A', 'E', 'S', '4', 11, 0, 0, 0}, 8, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SPL_TAV_AES3::TAV_AES3StreamDetector detector;
    EXPECT_EQ(detector.Detect(c.bytes.data(), c.size), c.valid);
    EXPECT_EQ(detector.GetHeader().IsValid(), c.valid);
    // The zeros in refused rows are fillers and are not compared.
    if (!c.valid) continue;
    EXPECT_EQ(detector.GetHeader().formatCode, c.format);
    EXPECT_EQ(detector.GetHeader().channels, c.channels);
    EXPECT_EQ(detector.GetHeader().bitsPerSample, c.bits);
    EXPECT_EQ(detector.GetHeader().sampleRate, 48000u);
    SPL_TAV_AES3::TAV_AES3StreamDetector copy(detector);
    EXPECT_TRUE(copy.GetHeader().IsValid());
    EXPECT_EQ(copy.GetHeader().channels, c.channels);
  }
}

TEST(TavAes3, OnlyTheBlockStartIsTried) {
  // One leading zero moves a header that HeaderVectors accepts to offset 1.
  Bytes shifted = {0};
  const Bytes header = Header(12, 0x17);
  shifted.insert(shifted.end(), header.begin(), header.end());
  SPL_TAV_AES3::TAV_AES3StreamDetector detector;
  EXPECT_FALSE(detector.Detect(shifted.data(), static_cast<uint32_t>(shifted.size())));
  EXPECT_FALSE(detector.Detect(nullptr, 0));
}

}  // namespace
