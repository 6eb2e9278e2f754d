// MPEG audio frame headers, detector and stream.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/elementary/mpeg_audio/aes_parser.h"
#include "tests/parsing/support/byte_builder.h"
#include "tests/parsing/support/position_recorder.h"

namespace {

using test_parsing::Bytes;
using test_parsing::Join;

// Checks MPEG audio parsing at three levels: single four-byte headers, the detector that wants a
// run of agreeing frames, and the stream that reports frame positions. The header tests compare
// parsed values with a table. The detector and stream tests use frames made of a real header and
// filler bytes, repeated at the spacing the header implies. Frame size is therefore the value that
// ties them together: a wrong size would put the next header in the wrong place.
struct HeaderCase {
  Bytes bytes;
  bool valid;
  uint32_t frameSize;
  uint64_t duration;
  uint32_t bitRate, sampleRate;
};

TEST(AESHeader, SpecifiedVectors) {
  const HeaderCase cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, true, 417, 261224, 128000, 44100},  // MPEG-1 layer III
      {{0xFF, 0xFB, 0x92, 0x64}, true, 418, 261224, 128000, 44100},  // with padding
      {{0xFF, 0xF3, 0x80, 0x64}, true, 208, 261224, 64000, 22050},   // MPEG-2 layer III
      {{0xFF, 0xF5, 0x84, 0x64}, true, 384, 480000, 64000, 24000},   // MPEG-2 layer II
      {{0xFF, 0xE3, 0x18, 0x64}, true, 72, 720000, 8000, 8000},      // MPEG-2.5 layer III
      {{0xFF, 0xFF, 0x40, 0x64}, true, 136, 87074, 128000, 44100},   // MPEG-1 layer I
      {{0xFF, 0xFF, 0x42, 0x64}, true, 140, 87074, 128000, 44100},   // layer I padded
      {{0xFF, 0xFB, 0x00, 0x64}, false, 0, 0, 0, 0},                 // free format
      {{0xFF, 0xFB, 0xF0, 0x64}, false, 0, 0, 0, 0},                 // bit-rate index 15
      {{0xFF, 0xFB, 0x9C, 0x64}, false, 0, 0, 0, 0},                 // sample-rate index 3
      {{0xFF, 0xEB, 0x90, 0x64}, false, 0, 0, 0, 0},                 // version 1 reserved
      {{0xFF, 0xF9, 0x90, 0x64}, false, 0, 0, 0, 0},                 // layer 0 reserved
      {{0xFE, 0xFB, 0x90, 0x64}, false, 0, 0, 0, 0},                 // no sync
  };
  for (const HeaderCase& c : cases) {
    SPL_AES::AESHdr header;
    EXPECT_EQ(header.Parse(c.bytes.data(), 4), c.valid) << std::hex << int{c.bytes[1]} << int{c.bytes[2]};
    // Refused headers have no values to compare; the zeros in their rows are placeholders.
    if (!c.valid) continue;
    EXPECT_EQ(header.frameSize, c.frameSize);
    EXPECT_EQ(header.frameDuration, c.duration);
    EXPECT_EQ(header.bitRate, c.bitRate);
    EXPECT_EQ(header.sampleRate, c.sampleRate);
    EXPECT_FALSE(header.Parse(c.bytes.data(), 3));  // a header is four bytes
  }
}

TEST(AESHeader, DiffersOnSampleRateAcrossVersions) {
  SPL_AES::AESHdr mpeg1, mpeg2, again;
  const Bytes a = {0xFF, 0xFB, 0x90, 0x64}, b = {0xFF, 0xF3, 0x90, 0x64}, c = {0xFF, 0xFB, 0xA0, 0x64};
  ASSERT_TRUE(mpeg1.Parse(a.data(), 4));
  ASSERT_TRUE(mpeg2.Parse(b.data(), 4));  // same sample-rate index, half the rate
  ASSERT_TRUE(again.Parse(c.data(), 4));  // another bit rate only
  // Both headers hold sample-rate index 0, but it means 44100 Hz in one and 22050 Hz in the other,
  // so the rates must be compared, not the indexes.
  EXPECT_TRUE(mpeg1.Differs(mpeg2));
  EXPECT_FALSE(mpeg1.Differs(again));
  SPL_AES::AESHdr invalid;
  // A header that was never parsed counts as different.
  EXPECT_TRUE(mpeg1.Differs(invalid));
}

// The frame size must be what the header implies, or the repeated headers miss their expected
// places. The filler 0x11 cannot pass for the 0xFF of a sync word.
Bytes Frames(const Bytes& header, uint32_t frameSize, int count) {
  return test_parsing::Repeated(test_parsing::Padded(header, frameSize, 0x11), count);
}

TEST(AESStreamDescriptor, SevenAgreeingFramesDetectAndADifferentRateRejects) {
  const Bytes layer3 = {0xFF, 0xFB, 0x90, 0x64};
  // The 1000 bytes after the seventh frame hold no sync, so seven frames have to be enough.
  const Bytes stream = Join({Frames(layer3, 417, 7), Bytes(1000, 0x22)});
  SPL_AES::AESStreamDescriptor descriptor;
  EXPECT_TRUE(descriptor.Detect(stream.data(), static_cast<uint32_t>(stream.size()), 0));
  EXPECT_TRUE(descriptor.IsDetected());
  EXPECT_EQ(descriptor.GetHeader().sampleRate, 44100u);
  EXPECT_TRUE(descriptor.Detect(stream.data(), static_cast<uint32_t>(stream.size()), 1));

  // There are seven frames here too, each at its right distance: 144 * 128000 / 48000 = 384. The
  // change of rate alone causes the refusal.
  const Bytes mixed = Join({Frames(layer3, 417, 3), Frames({0xFF, 0xFB, 0x94, 0x64}, 384, 4)});  // then 48 kHz
  EXPECT_FALSE(descriptor.Detect(mixed.data(), static_cast<uint32_t>(mixed.size()), 0));

  // One byte in front is refused with a last argument of 0 and accepted with 1; the resume pointer
  // then skips that byte.
  const Bytes late = Join({{0x00}, stream});
  EXPECT_FALSE(descriptor.Detect(late.data(), static_cast<uint32_t>(late.size()), 0));
  EXPECT_TRUE(descriptor.Detect(late.data(), static_cast<uint32_t>(late.size()), 1));
  EXPECT_EQ(descriptor.GetResumePointer(), late.data() + 1);

  // Strict spacing: a frame one byte off breaks the run.
  const Bytes gap = Join({Frames(layer3, 417, 2), {0}, Frames(layer3, 417, 6)});
  EXPECT_FALSE(descriptor.Detect(gap.data(), static_cast<uint32_t>(gap.size()), 1));
  // The results do not matter here. The loop runs the detector on lengths from 0 to 1295, which
  // end inside headers and frames.
  for (size_t cut = 0; cut < 1300; cut += 7) descriptor.Detect(stream.data(), static_cast<uint32_t>(cut), 0);
}

TEST(AESStream, ProcessorCutsFramesAtTheirPositions) {
  const Bytes stream = Frames({0xFF, 0xF3, 0x80, 0x64}, 208, 10);
  SPL_AES::AESParserProcessorInPlace processor;
  test_parsing::PositionRecorder<SPL_AES::AESStream> listener;
  processor.GetStream().AddListener(&listener);
  // A frame of 208 bytes spans at least three blocks of 100, so headers and frame ends fall at
  // changing places within a block.
  for (size_t offset = 0; offset < stream.size(); offset += 100) {
    processor.Process(offset, stream.data() + offset,
                      static_cast<uint32_t>(std::min<size_t>(100, stream.size() - offset)), 0);
  }
  // The tenth frame counts as well, although no further header follows it.
  ASSERT_EQ(listener.positions.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(listener.positions[i], i * 208);
}

}  // namespace
