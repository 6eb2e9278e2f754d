// The AES3 audio header of PES payloads and its confirming descriptor.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/elementary/aes3/aes3_headers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the decoding of the four-byte AES3 header and the descriptor that confirms a stream once
// equal headers repeat. The first test runs the header parser over fixed vectors. The second feeds
// a descriptor one packet after another, so each expectation depends on the count left by the
// calls before it.
TEST(AES3Header, Vectors) {
  struct Case {
    Bytes bytes;
    bool valid;
    uint16_t packetSize;
    uint8_t channels, bits, identification;
  };
  // After the 16-bit size come two bits of channels, eight of identification, two of sample width
  // and four zero bits. 0x5A50 splits into 01, 01101001, 01 and 0000: 2 + 2 * 1 = 4 channels,
  // 0x69, and 16 + 4 * 1 = 20 bits.
  const Case cases[] = {
      {{0x07, 0x80, 0x00, 0x10}, true, 1920, 2, 20, 0},
      {{0x07, 0x80, 0x00, 0x20}, true, 1920, 2, 24, 0},
      {{0x07, 0x80, 0xC0, 0x00}, true, 1920, 8, 16, 0},
      {{0x12, 0x34, 0x5A, 0x50}, true, 0x1234, 4, 20, 0x69},
      {{0x07, 0x80, 0x00, 0x30}, false, 0, 0, 0, 0},  // bits code 3
      {{0x07, 0x80, 0x00, 0x11}, false, 0, 0, 0, 0},  // alignment bits
  };
  for (const Case& c : cases) {
    SPL_AES3::AES3Hdr header;
    EXPECT_EQ(header.Parse(c.bytes.data(), 4), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(header.audio_packet_size, c.packetSize);
    EXPECT_EQ(header.channels, c.channels);
    EXPECT_EQ(header.bitsPerSample, c.bits);
    EXPECT_EQ(header.channel_identification, c.identification);
    EXPECT_FALSE(header.Parse(c.bytes.data(), 3));
  }
}

TEST(AES3StreamDescriptor, FourEqualHeadersConfirm) {
  const Bytes stereo20 = {0x07, 0x80, 0x00, 0x10}, stereo24 = {0x07, 0x80, 0x00, 0x20},
              quad20 = {0x07, 0x80, 0x40, 0x10}, bad = {0x07, 0x80, 0x00, 0x30};
  SPL_AES3::AES3StreamDescriptor descriptor;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(descriptor.Detect(stereo20.data(), 4));
  EXPECT_FALSE(descriptor.IsConfirmed());
  // Another channel count after three restarts the count at 1.
  descriptor.Detect(quad20.data(), 4);
  // With the call above this makes three equal headers, one short of the four needed.
  for (int i = 0; i < 2; ++i) descriptor.Detect(quad20.data(), 4);
  EXPECT_FALSE(descriptor.IsConfirmed());
  descriptor.Detect(quad20.data(), 4);
  EXPECT_TRUE(descriptor.IsConfirmed());
  EXPECT_EQ(descriptor.GetHeader().channels, 4);

  // A copy counts again; a packet without a valid header restarts the count.
  SPL_AES3::AES3StreamDescriptor copy(descriptor);
  // The copy takes the header but not the count; assignment below behaves the same.
  EXPECT_FALSE(copy.IsConfirmed());
  EXPECT_EQ(copy.GetHeader().channels, 4);
  copy = descriptor;
  EXPECT_FALSE(copy.IsConfirmed());
  descriptor.Detect(bad.data(), 4);
  EXPECT_FALSE(descriptor.IsConfirmed());
  for (int i = 0; i < 3; ++i) descriptor.Detect(quad20.data(), 4);
  EXPECT_FALSE(descriptor.IsConfirmed());
  descriptor.Detect(stereo24.data(), 4);
  // A null packet of length 0 is a legal call and confirms nothing.
  descriptor.Detect(nullptr, 0);
  EXPECT_FALSE(descriptor.IsConfirmed());
}

}  // namespace
