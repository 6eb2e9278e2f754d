// AAC ADTS header, configurations of LATM, stream and detector.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/core/bitstream_writer.h"
#include "parsing/elementary/aac/aac_parser.h"
#include "tests/parsing/support/byte_builder.h"
#include "tests/parsing/support/position_recorder.h"

namespace {

using test_parsing::Bytes;
using test_parsing::Join;

// Builds AAC headers field by field and checks what the header parser, the config parser, the
// stream detector and the frame-cutting processor make of them. The Adts values feed AdtsHeader;
// AdtsFrames pads that header to the length it declares and repeats it, so the next sync word
// stands where the length field says. LoasElement plays the same part for LATM. The tests
// brace-initialise Adts by position, so reordering its fields would silently change their cases.
struct Adts {
  uint8_t rateIndex = 3;  // 48000
  uint8_t channels = 2;
  uint16_t length = 300;
  uint8_t blocks = 0;
  bool protectionAbsent = true;
};

// The fields add up to 56 bits, which fill the seven bytes exactly. Clearing protectionAbsent
// changes just the flag; no CRC bytes follow, so the result is still seven bytes long.
Bytes AdtsHeader(const Adts& a) {
  Bytes out(7);
  SPL::BitstreamWriter writer(out.data(), 7);
  writer.WriteBits(0xFFF, 12);
  writer.WriteBits(0, 1);  // ID
  writer.WriteBits(0, 2);  // layer
  writer.WriteBits(a.protectionAbsent, 1);
  // ADTS stores the audio object type minus one, so 1 means AAC LC.
  writer.WriteBits(1, 2);  // profile
  writer.WriteBits(a.rateIndex, 4);
  writer.WriteBits(0, 1);
  writer.WriteBits(a.channels, 3);
  writer.WriteBits(0, 4);
  writer.WriteBits(a.length, 13);
  writer.WriteBits(0x7FF, 11);
  // This is the number of raw data blocks minus one: 0 means one block of 1024 samples, 1 means
  // two.
  writer.WriteBits(a.blocks, 2);
  return out;
}

Bytes AdtsFrames(const Adts& a, int count) {
  return test_parsing::Repeated(test_parsing::Padded(AdtsHeader(a), a.length, 0x21), count);
}

TEST(AACHeader, RatesDurationsAndLimits) {
  SPL_AAC::AACHdr header;
  Bytes bytes = AdtsHeader({});
  ASSERT_TRUE(header.Parse(bytes.data(), 7));
  EXPECT_EQ(header.sampleRate, 48000u);
  EXPECT_EQ(header.channels, 2u);
  // 1024 samples at 48000 Hz in units of 100 ns: 1024 * 10000000 / 48000 = 213333.3, cut to a
  // whole number.
  EXPECT_EQ(header.frameDuration, 213333u);
  EXPECT_EQ(header.aac_frame_length, 300);
  // One byte short of the fixed header, so the same valid bytes must be refused.
  EXPECT_FALSE(header.Parse(bytes.data(), 6));
  // Two blocks hold 2048 samples, which gives 426666.7; the expected value shows that the fraction
  // is dropped, not rounded.
  bytes = AdtsHeader({3, 2, 300, 1});
  ASSERT_TRUE(header.Parse(bytes.data(), 7));
  EXPECT_EQ(header.frameDuration, 426666u);

  struct Case {
    Adts adts;
    bool valid;
  };
  // The upper limit is 768 bytes per channel: 768 for one channel and 8 * 768 = 6144 for
  // configuration 7, so the code must become a channel count before the length is checked. The
  // lower limit is the header itself, seven bytes or nine with a CRC, which is why a length of 8
  // fails in the last row.
  const Case cases[] = {
      {{12, 2, 300}, false},           // 7350 is not an ADTS rate
      {{11, 2, 300}, true},            // 8000
      {{3, 0, 300}, false},            // no channel configuration
      {{3, 1, 768}, true},             // the one-channel limit
      {{3, 1, 769}, false},
      {{3, 7, 6144}, true},            // 7.1: eight channels
      {{3, 7, 6145}, false},
      {{3, 2, 6}, false},              // shorter than the header
      {{3, 2, 8, 0, false}, false},    // shorter than the header with CRC
  };
  // One header object parses all rows, so a refused row must not affect the result of the next.
  for (const Case& c : cases) {
    bytes = AdtsHeader(c.adts);
    EXPECT_EQ(header.Parse(bytes.data(), 7), c.valid) << int{c.adts.rateIndex} << " " << int{c.adts.channels}
                                                      << " " << c.adts.length;
  }
  bytes = AdtsHeader({3, 7, 2000});
  ASSERT_TRUE(header.Parse(bytes.data(), 7));
  EXPECT_EQ(header.channels, 8u);
  EXPECT_EQ(header.GetHeaderLength(), 7u);
}

TEST(AACConfig, AudioSpecificConfigRates) {
  SPL_AAC::AACAudioSpecificConfig config;
  // The bits split into 00010 (type 2), 1100 (index 12), 0001 (one channel) and 000. Index 12 is
  // accepted here although the ADTS header refuses it.
  const Bytes lc7350 = {0x16, 0x08};  // AAC LC, index 12, one channel, GA bits
  ASSERT_TRUE(config.Parse(lc7350.data(), 2));
  EXPECT_EQ(config.audioObjectType, 2u);
  EXPECT_EQ(config.samplingFrequency, 7350u);
  EXPECT_EQ(config.channelConfiguration, 1);
  // The four fields take 5 + 4 + 24 + 4 = 37 bits; the three zero bits left in the fifth byte
  // serve as the GA bits.
  Bytes explicitRate(5, 0);  // index 15: an explicit 24-bit 48000, two channels
  SPL::BitstreamWriter writer(explicitRate.data(), 5);
  writer.WriteBits(2, 5);
  writer.WriteBits(15, 4);
  writer.WriteBits(48000, 24);
  writer.WriteBits(2, 4);
  ASSERT_TRUE(config.Parse(explicitRate.data(), 5));
  EXPECT_EQ(config.samplingFrequency, 48000u);
  EXPECT_EQ(config.channelConfiguration, 2);
  // Two bytes end seven bits into the explicit 24-bit rate.
  EXPECT_FALSE(config.Parse(explicitRate.data(), 2));
}

// A LOAS element: sync, length, useSameStreamMux 0, a StreamMuxConfig of
// one program and layer with an AAC LC config, frameLengthType 0, then one
// payload length.
Bytes LoasElement(uint32_t sync = 0x2B7) {
  Bytes out(16, 0);
  SPL::BitstreamWriter writer(out.data(), 16);
  writer.WriteBits(sync, 11);
  // The length counts what follows the sync and length fields: these take 11 + 13 = 24 bits, so 16
  // - 3 = 13 bytes remain.
  writer.WriteBits(13, 13);
  writer.WriteBits(0, 1);   // useSameStreamMux
  writer.WriteBits(0, 1);   // audioMuxVersion
  writer.WriteBits(1, 1);   // allStreamsSameTimeFraming
  // This count and the next two are stored minus one, so zeros mean one subframe, one program and
  // one layer.
  writer.WriteBits(0, 6);   // numSubFrames
  writer.WriteBits(0, 4);   // numProgram
  writer.WriteBits(0, 3);   // numLayer
  writer.WriteBits(2, 5);   // AAC LC
  writer.WriteBits(3, 4);   // 48000
  writer.WriteBits(2, 4);   // stereo
  writer.WriteBits(0, 3);   // GA flags
  writer.WriteBits(0, 3);   // frameLengthType
  writer.WriteBits(0xFF, 8);
  writer.WriteBits(0, 1);   // otherDataPresent
  writer.WriteBits(0, 1);   // crcCheckPresent
  // A length byte below 255 ends the payload length, so a single byte is enough.
  writer.WriteBits(20, 8);  // PayloadLengthInfo
  return out;
}

TEST(AACStreamDescriptor, DetectsLoas) {
  SPL_AAC::AACStreamDescriptor descriptor;
  const Bytes element = LoasElement();
  ASSERT_TRUE(descriptor.DetectLATM(element.data(), static_cast<uint32_t>(element.size())));
  EXPECT_TRUE(descriptor.IsLATM());
  EXPECT_TRUE(descriptor.IsDetected());
  EXPECT_EQ(descriptor.GetMuxConfig().streamCount, 1u);
  EXPECT_EQ(descriptor.GetMuxConfig().streams[0].config.samplingFrequency, 48000u);
  EXPECT_LE(descriptor.GetHeaderSize(), element.size());
  // A copy must carry over both the LATM state and the header size.
  SPL_AAC::AACStreamDescriptor copy(descriptor);
  EXPECT_TRUE(copy.IsLATM());
  EXPECT_EQ(copy.GetHeaderSize(), descriptor.GetHeaderSize());

  SPL_AAC::AACStreamDescriptor other;
  const Bytes wrongSync = LoasElement(0x2B6);
  EXPECT_FALSE(other.DetectLATM(wrongSync.data(), 16));
  // The audio config starts at bit 40 and its rate index covers bits 45 to 48, while six bytes end
  // after bit 47.
  EXPECT_FALSE(other.DetectLATM(element.data(), 6));  // cut inside the config
  // Whether a cut element is detected is left open; the rule tested is that the reported header
  // size stays within the bytes given, even for zero bytes.
  for (uint32_t cut = 0; cut <= element.size(); ++cut) {
    const Bytes part(element.begin(), element.begin() + cut);
    other.DetectLATM(part.data(), cut);
    EXPECT_LE(other.GetHeaderSize(), cut);
  }
}

TEST(AACStreamDescriptor, StrictProbeNeedsBackToBackAgreeingFrames) {
  const Adts adts;
  const Bytes seven = AdtsFrames(adts, 7);
  SPL_AAC::AACStreamDescriptor descriptor;
  EXPECT_TRUE(descriptor.Detect(seven.data(), static_cast<uint32_t>(seven.size()), 1));
  EXPECT_EQ(descriptor.GetHeader().channels, 2u);
  // The resume pointer marks the first frame of the recognised run, not the point where probing
  // stopped.
  EXPECT_EQ(descriptor.GetResumePointer(), seven.data());
  const Bytes late = Join({Bytes(5, 0), seven});
  EXPECT_TRUE(descriptor.Detect(late.data(), static_cast<uint32_t>(late.size()), 1));
  EXPECT_EQ(descriptor.GetResumePointer(), late.data() + 5);
  // Seven frames satisfy the strict probe but not the lax one; the lax call further down succeeds
  // with eight.
  EXPECT_FALSE(descriptor.Detect(late.data(), static_cast<uint32_t>(late.size()), 0));

  // A length field that disagrees with the spacing.
  Adts longer = adts;
  longer.length = 310;
  // The third frame claims 310 bytes but the next header comes after 300, so following its length
  // field lands ten bytes past the sync word.
  const Bytes lying = Join({AdtsFrames(adts, 2), test_parsing::Padded(AdtsHeader(longer), 300, 0x21),
                            AdtsFrames(adts, 5)});
  EXPECT_FALSE(descriptor.Detect(lying.data(), static_cast<uint32_t>(lying.size()), 1));
  // Another sample rate: refused when strict, followed when lax.
  Adts other = adts;
  other.rateIndex = 4;
  const Bytes changing = Join({AdtsFrames(adts, 3), AdtsFrames(other, 5)});
  EXPECT_FALSE(descriptor.Detect(changing.data(), static_cast<uint32_t>(changing.size()), 1));
  EXPECT_TRUE(descriptor.Detect(changing.data(), static_cast<uint32_t>(changing.size()), 0));
  // After the change the descriptor holds the header of the later frames, where rate index 4 means
  // 44100 Hz.
  EXPECT_EQ(descriptor.GetHeader().sampleRate, 44100u);
  // No result is checked; the calls have to cope with blocks that end inside a header or a frame,
  // up to a little over two frames.
  for (uint32_t cut = 0; cut < 700; cut += 3) descriptor.Detect(seven.data(), cut, 1);
}

TEST(AACStream, ClaimsEachFrame) {
  const Bytes stream = Join({Bytes(3, 0), AdtsFrames({}, 6)});
  SPL_AAC::AACParserProcessor processor;
  test_parsing::PositionRecorder<SPL_AAC::AACStream> listener;
  processor.GetStream().AddListener(&listener);
  // The block starts at position 1000 and has three leading zeros, so the first frame is at 1003
  // and the others follow 300 apart. The last one, at 2503, is reported although no further header
  // follows it.
  processor.Process(1000, stream.data(), static_cast<uint32_t>(stream.size()), 1);
  EXPECT_EQ(listener.positions, (std::vector<uint64_t>{1003, 1303, 1603, 1903, 2203, 2503}));
}

}  // namespace
