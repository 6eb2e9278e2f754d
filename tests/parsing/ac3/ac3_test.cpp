// AC-3 sync frame headers, detector and stream.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/core/bitstream_writer.h"
#include "parsing/elementary/ac3/ac3_parser.h"
#include "tests/parsing/support/byte_builder.h"
#include "tests/parsing/support/position_recorder.h"

namespace {

using test_parsing::Bytes;
using test_parsing::Join;

// Builds AC-3 frame starts from chosen field values and checks header decoding, the refusal of bad
// or cut input, the detection of frame runs and the cutting of a stream into frames. Ac3Header
// writes just the header bits. Frames parses them to learn the frame size, pads the frame to it
// and repeats it, so the detector and stream tests lean on the size table that the first test
// checks. Many cases fill Ac3 by position, so its field order matters.
struct Ac3 {
  uint8_t fscod = 0;
  uint8_t frmsizecod = 20;  // 192 kbit/s
  uint8_t bsid = 8;
  uint8_t acmod = 2;
  uint8_t lfeon = 0;
  bool compre = false;
  bool langcode = false;
};

// syncinfo and bsi up to langcod, padded to whole bytes.
Bytes Ac3Header(const Ac3& a) {
  // Room for the longest header: acmod 7 with both optional bytes takes 79 bits, or ten bytes. The
  // unused rest is cut off at the end.
  Bytes out(12);
  SPL::BitstreamWriter writer(out.data(), 12);
  writer.WriteBits(0x0B77, 16);
  writer.WriteBits(0x1234, 16);  // crc1
  writer.WriteBits(a.fscod, 2);
  writer.WriteBits(a.frmsizecod, 6);
  writer.WriteBits(a.bsid, 5);
  writer.WriteBits(0, 3);  // bsmod
  writer.WriteBits(a.acmod, 3);
  // These three fields exist only for some values of acmod, and a wrong condition would shift all
  // later bits. Values 3, 5 and 7 have a centre level, 4 to 7 a surround level and 2 the surround
  // mode; 0 and 1 have none of them.
  if ((a.acmod & 1) && a.acmod != 1) writer.WriteBits(1, 2);
  if (a.acmod & 4) writer.WriteBits(2, 2);
  if (a.acmod == 2) writer.WriteBits(3, 2);
  writer.WriteBits(a.lfeon, 1);
  writer.WriteBits(27, 5);  // dialnorm
  writer.WriteBits(a.compre, 1);
  if (a.compre) writer.WriteBits(0xA5, 8);
  writer.WriteBits(a.langcode, 1);
  if (a.langcode) writer.WriteBits(0x5A, 8);
  // The position is the index of the byte that takes the next bit, so one is added to keep a
  // partly filled byte. The default fields take 61 bits: position 7, eight bytes.
  out.resize(writer.GetPosition() + 1);
  return out;
}

uint32_t Size(const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

TEST(AC3Header, FrameSizeTableRatesAndDurations) {
  struct Case {
    uint8_t fscod, frmsizecod;
    uint32_t frameSize, bitRate, sampleRate;
    uint64_t duration;
  };
  // A frame holds 1536 samples. At 48000 Hz and 32 kbit/s that is 32 ms or 128 bytes. At 44100 Hz
  // and 640 kbit/s it is 2786.4 bytes, so the even code gives 2786 and the odd code adds a 16-bit
  // word. The duration counts 100 ns units: 1536 * 10000000 / 44100 = 348299 after the fraction is
  // dropped.
  const Case cases[] = {
      {1, 37, 2788, 640000, 44100, 348299},  // 1394 words, the padded code
      {1, 36, 2786, 640000, 44100, 348299},
      {0, 0, 128, 32000, 48000, 320000},
      {0, 37, 2560, 640000, 48000, 320000},
      {2, 0, 192, 32000, 32000, 480000},
      {2, 37, 3840, 640000, 32000, 480000},
      {1, 1, 140, 32000, 44100, 348299},
      {1, 22, 974, 224000, 44100, 348299},  // 487 words
  };
  for (const Case& c : cases) {
    Ac3 fields;
    fields.fscod = c.fscod;
    fields.frmsizecod = c.frmsizecod;
    const Bytes bytes = Ac3Header(fields);
    SPL_AC3::AC3Hdr header;
    ASSERT_TRUE(header.Parse(bytes.data(), Size(bytes))) << int{c.fscod} << " " << int{c.frmsizecod};
    EXPECT_EQ(header.frameSize, c.frameSize);
    EXPECT_EQ(header.bitRate, c.bitRate);
    EXPECT_EQ(header.sampleRate, c.sampleRate);
    EXPECT_EQ(header.frameDuration, c.duration);
    EXPECT_EQ(header.crc1, 0x1234);
    EXPECT_EQ(header.byteOrder, 1);
  }
  SPL_AC3::AC3Hdr header;
  // Size codes end at 37, fscod 3 is reserved, and a bsid of 9 or 16 is refused where 8 is
  // accepted.
  for (const Ac3& bad : {Ac3{0, 38}, Ac3{0, 63}, Ac3{3, 20}, Ac3{0, 20, 9}, Ac3{0, 20, 16}}) {
    const Bytes bytes = Ac3Header(bad);
    EXPECT_FALSE(header.Parse(bytes.data(), Size(bytes))) << int{bad.fscod} << " " << int{bad.frmsizecod};
    // The header object is reused, so a refused parse must leave it invalid each time.
    EXPECT_FALSE(header.IsValid());
  }
}

TEST(AC3Header, BsiFieldsAndChannelCounts) {
  // Full-bandwidth channels by acmod, plus the LFE channel.
  const uint8_t expected[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  for (uint8_t acmod = 0; acmod < 8; ++acmod) {
    for (uint8_t lfeon = 0; lfeon < 2; ++lfeon) {
      Ac3 fields;
      fields.acmod = acmod;
      fields.lfeon = lfeon;
      // Even acmods carry both optional bytes and odd ones carry neither, so the checks below see
      // each flag set and clear.
      fields.compre = fields.langcode = acmod % 2 == 0;
      const Bytes bytes = Ac3Header(fields);
      SPL_AC3::AC3Hdr header;
      ASSERT_TRUE(header.Parse(bytes.data(), Size(bytes))) << int{acmod};
      // For example, acmod 7 with the LFE channel gives 5 + 1 = 6.
      EXPECT_EQ(header.channels, expected[acmod] + lfeon);
      EXPECT_EQ(header.acmod, acmod);
      EXPECT_EQ(header.lfeon, lfeon);
      EXPECT_EQ(header.dialnorm, 27);
      // This and the next two lines mirror the conditions in Ac3Header; a field that is not in the
      // stream must read as 0.
      EXPECT_EQ(header.cmixlev, (acmod & 1) && acmod != 1 ? 1 : 0);
      EXPECT_EQ(header.surmixlev, acmod & 4 ? 2 : 0);
      EXPECT_EQ(header.dsurmod, acmod == 2 ? 3 : 0);
      EXPECT_EQ(header.compr, fields.compre ? 0xA5 : 0);
      EXPECT_EQ(header.langcod, fields.langcode ? 0x5A : 0);
    }
  }
}

// A frame cut inside the bytes the header decodes is refused, whatever the
// cut; so is one whose sync word is byte-swapped.
TEST(AC3Header, NeedsEveryByteItDecodes) {
  Ac3 fields;
  // With both optional bytes this is the longest header, 79 bits in ten bytes. The tenth byte
  // holds the end of langcod, so dropping even that one loses decoded bits.
  fields.acmod = 7;
  fields.compre = fields.langcode = true;
  const Bytes bytes = Ac3Header(fields);
  SPL_AC3::AC3Hdr header;
  ASSERT_TRUE(header.Parse(bytes.data(), Size(bytes)));
  for (uint32_t cut = 0; cut < bytes.size(); ++cut) {
    // The copy holds exactly the bytes of the cut, so a memory checker can catch a read past them.
    const Bytes part(bytes.begin(), bytes.begin() + cut);
    EXPECT_FALSE(header.Parse(part.data(), cut)) << cut;
  }
  Bytes swapped = bytes;
  std::swap(swapped[0], swapped[1]);
  SPL_AC3::AC3Parser parser;
  // The parser's sync test accepts the swapped word, so the refusal has to come from Parse.
  EXPECT_TRUE(parser.IsHeaderStart(swapped.data()));
  EXPECT_FALSE(header.Parse(swapped.data(), Size(swapped)));
  EXPECT_FALSE(header.Parse(nullptr, 100));
}

TEST(AC3Header, DiffersOnRateNotOnPadding) {
  SPL_AC3::AC3Hdr even, odd, faster, other;
  // Codes 36 and 37 share a bit rate and differ in size alone, 2786 against 2788 bytes. Code 34
  // has another bit rate, and fscod 0 another sample rate.
  const Bytes a = Ac3Header({1, 36}), b = Ac3Header({1, 37}), c = Ac3Header({1, 34}), d = Ac3Header({0, 36});
  ASSERT_TRUE(even.Parse(a.data(), Size(a)));
  ASSERT_TRUE(odd.Parse(b.data(), Size(b)));
  ASSERT_TRUE(faster.Parse(c.data(), Size(c)));
  ASSERT_TRUE(other.Parse(d.data(), Size(d)));
  EXPECT_FALSE(even.Differs(odd));
  EXPECT_TRUE(even.Differs(faster));
  EXPECT_TRUE(even.Differs(other));
  EXPECT_TRUE(even.Differs(SPL_AC3::AC3Hdr{}));
}

Bytes Frames(const Ac3& fields, int count) {
  SPL_AC3::AC3Hdr header;
  const Bytes bytes = Ac3Header(fields);
  // ASSERT_TRUE would not compile here, because it returns without a value and this function
  // returns Bytes.
  EXPECT_TRUE(header.Parse(bytes.data(), Size(bytes)));
  return test_parsing::Repeated(test_parsing::Padded(bytes, header.frameSize, 0x11), count);
}

// 44.1 kHz frames alternating between the two sizes of one bit rate, as an
// encoder pads them.
Bytes PaddedFrames(int pairs) {
  Bytes out;
  for (int i = 0; i < pairs; ++i) out = Join({out, Frames({1, 36}, 1), Frames({1, 37}, 1)});
  return out;
}

TEST(AC3StreamDescriptor, DetectsRunsOfAgreeingFrames) {
  SPL_AC3::AC3StreamDescriptor descriptor;
  // The 37 leading bytes of 0x42 cannot form the sync word 0x0B77, so the first match is the first
  // real frame.
  const Bytes stream = Join({Bytes(37, 0x42), Frames({}, 8)});
  for (bool strict : {false, true}) {
    EXPECT_TRUE(descriptor.Detect(stream.data(), Size(stream), strict));
    EXPECT_TRUE(descriptor.IsDetected());
    EXPECT_EQ(descriptor.GetHeader().sampleRate, 48000);
    // The first frame: where the stream was recognised.
    EXPECT_EQ(descriptor.GetResumePointer(), stream.data() + 37);
  }
  // Strict mode must accept frame sizes that alternate by one word, since the rates stay the same.
  const Bytes padded = PaddedFrames(4);
  EXPECT_TRUE(descriptor.Detect(padded.data(), Size(padded), true));
  EXPECT_EQ(descriptor.GetHeader().sampleRate, 44100);

  // Two frames at the end of a block are enough; one is not.
  const Bytes two = Frames({}, 2), one = Frames({}, 1);
  EXPECT_TRUE(descriptor.Detect(two.data(), Size(two), true));
  EXPECT_FALSE(descriptor.Detect(one.data(), Size(one), false));
  const Bytes tiny = Ac3Header({});
  EXPECT_FALSE(descriptor.Detect(tiny.data(), Size(tiny), false));
  // With just a header to look at, the resume pointer stays at the start of the block.
  EXPECT_EQ(descriptor.GetResumePointer(), tiny.data());
}

TEST(AC3StreamDescriptor, StrictRefusesGapsAndChangesLaxFollowsThem) {
  SPL_AC3::AC3StreamDescriptor descriptor;
  // The stray zero byte puts the third header one byte after the end of the second frame. Two
  // frames sufficed at the end of a block, but here more data follows and the strict run breaks.
  const Bytes gap = Join({Frames({}, 2), {0}, Frames({}, 6)});
  EXPECT_FALSE(descriptor.Detect(gap.data(), Size(gap), true));
  EXPECT_TRUE(descriptor.Detect(gap.data(), Size(gap), false));

  const Bytes change = Join({Frames({}, 2), Frames({0, 12}, 8)});  // 192 then 96 kbit/s
  EXPECT_FALSE(descriptor.Detect(change.data(), Size(change), true));
  EXPECT_TRUE(descriptor.Detect(change.data(), Size(change), false));
  // The lax probe ends up with the header of the later run, not of the two frames before it.
  EXPECT_EQ(descriptor.GetHeader().bitRate, 96000u);

  // E-AC-3 (bsid 16) and byte-swapped frames end the run.
  Ac3 eac3;
  eac3.bsid = 16;
  const Bytes enhanced = test_parsing::Repeated(test_parsing::Padded(Ac3Header(eac3), 768, 0x11), 8);
  EXPECT_FALSE(descriptor.Detect(enhanced.data(), Size(enhanced), false));
  Bytes swapped = Frames({}, 8);
  // 768 is the size of a default frame (192 kbit/s for 32 ms), so each step lands on a sync word
  // and turns it into 77 0B.
  for (size_t at = 0; at < swapped.size(); at += 768) std::swap(swapped[at], swapped[at + 1]);
  EXPECT_FALSE(descriptor.Detect(swapped.data(), Size(swapped), false));
  EXPECT_FALSE(descriptor.Detect(nullptr, 4000, false));
}

TEST(AC3StreamDescriptor, CopyKeepsTheHeader) {
  const Bytes stream = Frames({}, 8);
  SPL_AC3::AC3StreamDescriptor descriptor;
  ASSERT_TRUE(descriptor.Detect(stream.data(), Size(stream), false));
  SPL_AC3::AC3StreamDescriptor copy(descriptor);
  EXPECT_TRUE(copy.IsDetected());
  EXPECT_EQ(copy.GetHeader().frameSize, 768);
  EXPECT_TRUE(copy.GetHeader().IsValid());
}

TEST(AC3Stream, ProcessorsCutFramesAtTheirPositions) {
  const Bytes stream = Join({Bytes(9, 0), PaddedFrames(5)});
  std::vector<uint64_t> expected;
  // Frames alternate as in PaddedFrames, starting with the smaller size: 9, 2795, 5583 and so on.
  for (uint64_t at = 9, i = 0; i < 10; ++i) {
    expected.push_back(at);
    at += i % 2 ? 2788 : 2786;
  }
  // The chunk sizes split the stream differently: 1 cuts even the sync word, 7 is shorter than the
  // eight-byte header, 1000 is less than a frame, and 6000 has room for a whole pair of 5574
  // bytes. The positions must come out the same.
  for (uint32_t chunk : {1u, 7u, 1000u, 6000u}) {
    SPL_AC3::AC3ParserProcessorInPlace processor;
    test_parsing::PositionRecorder<SPL_AC3::AC3Stream> listener;
    processor.GetStream().AddListener(&listener);
    for (size_t offset = 0; offset < stream.size(); offset += chunk) {
      // The offset is passed as the stream position, so a frame spread over many calls must still
      // be reported where its first byte was.
      processor.Process(offset, stream.data() + offset,
                        static_cast<uint32_t>(std::min<size_t>(chunk, stream.size() - offset)), 0);
    }
    EXPECT_EQ(listener.positions, expected) << chunk;
  }
  SPL_AC3::AC3ParserProcessor whole;
  test_parsing::PositionRecorder<SPL_AC3::AC3Stream> listener;
  whole.GetStream().AddListener(&listener);
  whole.Process(0, stream.data(), Size(stream), 1);
  EXPECT_EQ(listener.positions, expected);
  // The last event can still be read after Process has returned.
  EXPECT_TRUE(whole.GetStream().GetCurrentEvent()->GetSize() > 0);
}

}  // namespace
