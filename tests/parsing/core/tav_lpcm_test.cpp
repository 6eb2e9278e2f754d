// The headered LPCM format.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/core/tav_lpcm.h"
#include "tests/parsing/support/byte_builder.h"

namespace {

using test_parsing::Bytes;

// Checks the six-byte LPCM header parse field by field, then the detector that searches for the
// same header inside a block. Header builds the input for both: four letters, the packed layout
// byte and one more byte that the parse hands back as it is.
Bytes Header(uint8_t layout, uint8_t byteC = 0) { return {'L', 'P', 'C', 'M', layout, byteC}; }

TEST(TavLpcm, HeaderVectors) {
  struct Case {
    uint8_t layout;
    bool valid;
    uint32_t rate, channels, bits, flagA, flagB;
  };
  // The values fit this reading of the layout byte: 0x45 is 0100 0101, where bits 6-5 hold 2 for
  // 24 bits, bits 4-2 hold 1 for two channels and the lowest bit selects 96000.
  const Case cases[] = {
      {0x25, true, 96000, 2, 20, 0, 0},
      {0x45, true, 96000, 2, 24, 0, 0},
      {0x00, true, 48000, 1, 16, 0, 0},
      {0x9E, true, 48000, 8, 16, 1, 1},
      {0x65, false, 0, 0, 0, 0, 0},  // sample size code 3
  };
  for (const Case& c : cases) {
    const Bytes bytes = Header(c.layout, 0x7C);
    SPL_TAV_LPCM::TAV_LPCMHdr header;
    EXPECT_EQ(header.Parse(bytes.data(), 6), c.valid) << int{c.layout};
    EXPECT_FALSE(header.Parse(bytes.data(), 5));
    // Parses again because the five-byte call came in between.
    if (!c.valid || !header.Parse(bytes.data(), 6)) continue;
    EXPECT_EQ(header.kind, 4u);
    EXPECT_EQ(header.sampleRate, c.rate);
    EXPECT_EQ(header.channels, c.channels);
    EXPECT_EQ(header.bitsPerSample, c.bits);
    EXPECT_EQ(header.flagA, c.flagA);
    EXPECT_EQ(header.flagB, c.flagB);
    EXPECT_EQ(header.byteC, 0x7Cu);
  }
}

// The header is searched at every position, up to the block's very end.
TEST(TavLpcm, DetectorFindsTheHeaderAnywhere) {
  SPL_TAV_LPCM::TAV_LPCMStreamDetector detector;
  for (size_t lead : {0, 3, 40}) {
    for (size_t tail : {0, 2, 200}) {
      // The leading L bytes repeat the header's first letter, so a failed match must not skip past
      // the real start.
      const Bytes block = test_parsing::Join({Bytes(lead, 'L'), Header(0x45), Bytes(tail, 0)});
      EXPECT_TRUE(detector.Detect(block.data(), static_cast<uint32_t>(block.size()))) << lead << " " << tail;
      EXPECT_TRUE(detector.IsDetected());
      EXPECT_EQ(detector.GetHeader().bitsPerSample, 24u);
      const SPL_TAV_LPCM::TAV_LPCMStreamDetector copy(detector);
      EXPECT_EQ(copy.GetHeader().sampleRate, 96000u);
    }
  }
  // Six bytes, but the header starts at the second, so its last byte is missing.
  const Bytes cut = {'x', 'L', 'P', 'C', 'M', 0x45};
  SPL_TAV_LPCM::TAV_LPCMStreamDetector other;
  EXPECT_FALSE(other.Detect(cut.data(), 6));
  EXPECT_FALSE(other.IsDetected());
  EXPECT_FALSE(other.Detect(nullptr, 100));
}

}  // namespace
