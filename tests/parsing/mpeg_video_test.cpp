// MPEG-1/2 video headers, scanner, stream and detector on hand-made bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "parsing/elementary/mpeg_video/ves_parser.h"
#include "parsing/elementary/mpeg_video/ves_stream_detector.h"
#include "tests/parsing/support/byte_builder.h"

namespace {

using test_parsing::Bytes;
using test_parsing::Join;

// 720x576, the given aspect and rate codes, 15 Mbit/s, marker set.
Bytes SeqHdr(uint8_t aspect = 3, uint8_t rate = 3, uint8_t marker = 1) {
  // The field counts in units of 400 bit/s: 37500 * 400 = 15000000.
  const uint32_t bitRateValue = 37500;
  // The two 12-bit sizes share three bytes: 0x2D0 is 720 and 0x240 is 576.
  Bytes b = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, static_cast<uint8_t>(aspect << 4 | rate)};
  // From the top: 18 bits of bit rate, the marker at bit 13, ten bits of buffer size from bit 3.
  // The low three bits, which include both matrix flags, stay 0.
  const uint64_t rest = uint64_t{bitRateValue} << 14 | uint64_t{marker} << 13 | 112u << 3;
  b.push_back(static_cast<uint8_t>(rest >> 24));
  b.push_back(static_cast<uint8_t>(rest >> 16));
  b.push_back(static_cast<uint8_t>(rest >> 8));
  b.push_back(static_cast<uint8_t>(rest));
  return b;
}

// SeqHdr() loading both quantiser matrices, every entry 16: 140 bytes. The
// intra matrix starts at the header's last bit, so its bytes straddle.
Bytes SeqHdrWithMatrices() {
  Bytes b = SeqHdr();
  b.back() |= 0x02;  // load_intra_quantiser_matrix
  // An entry of 16 is 00010000. Its first bit sits in the byte before, so each byte holds seven
  // bits of one entry and the first bit of the next: 0010000 and 0, or 0x20. After the 64th entry
  // that last bit is the next flag instead, which gives 0x21.
  b.insert(b.end(), 63, 0x20);
  b.push_back(0x21);  // the last entry's low bits, load_non_intra_quantiser_matrix
  b.insert(b.end(), 64, 0x10);
  return b;
}

// The profile and level byte straddles two bytes: its high half follows the extension id 1, its
// low half opens the next byte. With the defaults 0x48 gives 0x14 and 0x82, the latter including
// chroma 1 at bit 1. The 0x01 further on is a marker bit; the size and rate extensions are 0.
Bytes SeqExt(uint8_t profileLevel = 0x48, bool progressive = false, uint8_t chroma = 1) {
  return {0,
          0,
          1,
          0xB5,
          static_cast<uint8_t>(0x10 | profileLevel >> 4),
          static_cast<uint8_t>(profileLevel << 4 | (progressive ? 8 : 0) | chroma << 1),
          0x00,
          0x01,
          0x00,
          0x00};
}

// Packs 32 bits with the drop-frame flag at 0, the marker at bit 19 and the closed flag at bit 6.
// Values are not checked, so 60 seconds fits the six-bit field and can be used to test strict
// parsing.
Bytes Gop(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t pictures, bool closed) {
  const uint32_t bits = uint32_t{hours} << 26 | uint32_t{minutes} << 20 | 1u << 19 | uint32_t{seconds} << 13 |
                        uint32_t{pictures} << 7 | (closed ? 1u << 6 : 0);
  return {0,
          0,
          1,
          0xB8,
          static_cast<uint8_t>(bits >> 24),
          static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits)};
}

// Ten bits of temporal reference, three of type, then a delay of 0xFFFF. Any type from 0 to 7 can
// be written, including ones the parser refuses.
Bytes Picture(uint16_t temporalReference, uint8_t type) {
  const uint32_t bits = uint32_t{temporalReference} << 22 | uint32_t{type} << 19 | 0xFFFFu << 3;
  return {0,
          0,
          1,
          0x00,
          static_cast<uint8_t>(bits >> 24),
          static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits)};
}

// The progressive flag is in the ninth byte, so a parser given eight bytes cannot read it. The
// frame_pred_frame_dct bit stays 0.
Bytes PictureCodingExt(bool topFieldFirst, bool repeatFirstField, bool progressiveFrame) {
  // ext id 8, f_codes, dc precision 0, frame structure, then the flags.
  return {0,
          0,
          1,
          0xB5,
          0x8F,
          0xFF,
          0xF3,
          static_cast<uint8_t>((topFieldFirst ? 0x80 : 0) | (repeatFirstField ? 0x02 : 0)),
          static_cast<uint8_t>(progressiveFrame ? 0x80 : 0)};
}

// Needs a length of at least 4 for the start code 00 00 01 01. The 0x55 body holds no zero byte,
// so no further start code can arise in it.
Bytes Slice(size_t length) {
  Bytes b(length, 0x55);
  b[0] = b[1] = 0;
  b[2] = b[3] = 1;
  return b;
}

TEST(VESHeaders, SequenceHeaderFieldsRatesAndAspects) {
  SPL_VES::VESSeqHdr header;
  const Bytes valid = SeqHdr(3, 4);
  ASSERT_TRUE(header.Parse(valid.data(), static_cast<uint32_t>(valid.size())));
  EXPECT_EQ(header.horizontal_size, 720);
  EXPECT_EQ(header.vertical_size, 576);
  EXPECT_DOUBLE_EQ(header.aspectValue, 0.7031);
  EXPECT_DOUBLE_EQ(header.frameRate, 29.97);
  // Durations are in 100 ns units: 1001 / 30000 of a second is 333666.7 and is expected as 333667.
  EXPECT_EQ(header.frameDuration, 333667u);
  EXPECT_EQ(header.bitRate, 15000000u);
  EXPECT_EQ(header.vbv_buffer_size_value, 112);

  struct RateCase {
    uint8_t code;
    uint64_t duration;
  };
  // Codes 2 and 8 are cut down, 416666.67 to 416666. Codes 0, 9 and 15 name no rate: the header
  // still parses, with a duration of 0.
  for (RateCase c : {RateCase{1, 417083}, {2, 416666}, {7, 166833}, {8, 166666}, {0, 0}, {9, 0}, {15, 0}}) {
    const Bytes bytes = SeqHdr(1, c.code);
    ASSERT_TRUE(header.Parse(bytes.data(), 12)) << int{c.code};
    EXPECT_EQ(header.frameDuration, c.duration) << int{c.code};
  }
  // Unlike an unknown rate, aspect codes 15 and 0 and a missing marker make the whole header fail.
  for (const Bytes& bad : {SeqHdr(15), SeqHdr(0), SeqHdr(3, 3, 0)}) {
    EXPECT_FALSE(header.Parse(bad.data(), 12));
  }
  EXPECT_FALSE(header.Parse(valid.data(), 11));  // cut short
  // A failed Parse() leaves the header invalid even though the same object parsed well earlier.
  EXPECT_FALSE(header.IsValid());
}

TEST(VESHeaders, SequenceExtensionProfilesAndLevels) {
  struct Case {
    uint8_t indication;
    uint32_t profile, level;
  };
  SPL_VES::VESSeqExt ext;
  // The parser gives its own profile and level numbers, not the raw halves of the byte: 0x48
  // becomes 2 and 2, while 0x85, with its top bit set, becomes 6 and 2. 0x80 and 0x6F parse too,
  // but yield 0 for both.
  for (Case c : {Case{0x48, 2, 2},
                 {0x85, 6, 2},
                 {0x82, 6, 4},
                 {0x44, 2, 4},
                 {0x14, 5, 4},
                 {0x5A, 1, 1},
                 {0x8E, 7, 1},
                 {0x80, 0, 0},
                 {0x6F, 0, 0}}) {
    const Bytes bytes = SeqExt(c.indication, true);
    ASSERT_TRUE(ext.Parse(bytes.data(), 10));
    EXPECT_EQ(ext.profile, c.profile) << int{c.indication};
    EXPECT_EQ(ext.level, c.level) << int{c.indication};
    EXPECT_EQ(ext.progressive_sequence, 1);
  }
  const Bytes c422 = SeqExt(0x82, false, 2);
  ASSERT_TRUE(ext.Parse(c422.data(), 10));
  EXPECT_EQ(ext.chroma_format, 2u);
  const Bytes c0 = SeqExt(0x82, false, 0);
  // Must follow the 4:2:2 parse on the same object: chroma code 0 does not overwrite the 2 stored
  // there.
  ASSERT_TRUE(ext.Parse(c0.data(), 10));
  EXPECT_EQ(ext.chroma_format, 2u);  // kept
  EXPECT_FALSE(ext.Parse(c422.data(), 8));
  // Both extensions share the start code 0xB5, so only the id in the next four bits tells them
  // apart: 8 here, 1 for a sequence extension.
  const Bytes picExt = PictureCodingExt(true, false, false);
  EXPECT_FALSE(ext.Parse(picExt.data(), 9));  // another extension id
}

TEST(VESHeaders, GopStrictness) {
  SPL_VES::VESGop gop;
  const Bytes ok = Gop(10, 11, 12, 13, true);
  ASSERT_TRUE(gop.Parse(ok.data(), 8, true));
  EXPECT_EQ(gop.hours, 10);
  EXPECT_EQ(gop.minutes, 11);
  EXPECT_EQ(gop.seconds, 12);
  EXPECT_EQ(gop.pictures, 13);
  EXPECT_EQ(gop.closed_gop, 1);
  // 60 seconds is outside the normal range of 0 to 59. It passes with a last argument of false and
  // fails with true.
  const Bytes sixty = Gop(0, 0, 60, 0, false);
  EXPECT_TRUE(gop.Parse(sixty.data(), 8, false));
  EXPECT_FALSE(gop.Parse(sixty.data(), 8, true));
  EXPECT_FALSE(gop.Parse(ok.data(), 7, false));
}

TEST(VESHeaders, PictureHeaderAndCodingExtension) {
  SPL_VES::VESPictureHdr picture;
  const Bytes b = Picture(5, 3);
  ASSERT_TRUE(picture.Parse(b.data(), 8));
  EXPECT_EQ(picture.temporal_reference, 5);
  EXPECT_EQ(picture.picture_coding_type, SPL_VES::PCT_B);
  // The object still holds type B from the parse above, so this also shows that a failure resets
  // the type instead of leaving the old one.
  for (uint8_t type : {0, 5, 7}) {
    const Bytes bad = Picture(0, type);
    EXPECT_FALSE(picture.Parse(bad.data(), 8));
    EXPECT_EQ(picture.picture_coding_type, SPL_VES::PCT_None);
  }
  SPL_VES::VESPictureCodingExt ext;
  const Bytes e = PictureCodingExt(true, true, true);
  ASSERT_TRUE(ext.Parse(e.data(), 9));
  EXPECT_EQ(ext.picture_structure, 3);
  EXPECT_EQ(ext.top_field_first, 1);
  EXPECT_EQ(ext.repeat_first_field, 1);
  EXPECT_EQ(ext.progressive_frame, 1);
  EXPECT_EQ(ext.frame_pred_frame_dct, 0);
  EXPECT_FALSE(ext.Parse(e.data(), 8));  // the flags would lie past the data

  SPL_VES::VESHdrUserData user;
  const Bytes u = {0, 0, 1, 0xB2};
  // User data and system headers need nothing but the four bytes of their start code.
  EXPECT_TRUE(user.Parse(u.data(), 4));
  EXPECT_FALSE(user.Parse(u.data(), 3));
  SPL_VES::VESSystemHdr system;
  const Bytes s = {0, 0, 1, 0xBB};
  EXPECT_TRUE(system.Parse(s.data(), 4));
  EXPECT_FALSE(system.Parse(u.data(), 4));
}

TEST(VESParser, FindStartCodeReportsWhetherTheBlockMayHoldASplitCode) {
  const Bytes block = {0xFF, 0, 0, 1, 0xB3, 0xFF, 0xFF, 0xFF, 0x12};
  SPL_VES::VESParser parser;
  parser.SetData(block.data(), 9);
  bool mayContinue = false;
  // The returned pointer marks the first zero of the prefix at index 1, while the position moves
  // past the code byte to 1 + 4 = 5.
  EXPECT_EQ(parser.FindStartCode(&mayContinue), block.data() + 1);
  EXPECT_EQ(parser.GetPosition(), 5u);
  EXPECT_EQ(parser.FindStartCode(&mayContinue), nullptr);
  EXPECT_TRUE(mayContinue);
  const Bytes tail = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  parser.SetData(tail.data(), 6);
  // Cleared by hand because the previous call left it true; otherwise the check below would see
  // the old value.
  mayContinue = false;
  EXPECT_EQ(parser.FindStartCode(&mayContinue), nullptr);
  EXPECT_FALSE(mayContinue);
  // Without a find, the last four of the six bytes stay ahead of the position. A block of two
  // bytes leaves it at 0.
  EXPECT_EQ(parser.GetPosition(), 2u);
  parser.SetData(tail.data(), 2);
  EXPECT_EQ(parser.FindStartCode(&mayContinue), nullptr);
  EXPECT_EQ(parser.GetPosition(), 0u);
}

// The leading headers take 12 + 10 + 8 = 30 bytes, and each picture with its extension and slice 8
// + 9 + 40 = 57. Temporal references count up from 0 in the order given, whatever the types.
Bytes Sequence(std::initializer_list<uint8_t> types) {
  Bytes out = Join({SeqHdr(), SeqExt(), Gop(1, 2, 3, 4, true)});
  uint16_t reference = 0;
  for (uint8_t type : types) {
    out = Join({out, Picture(reference++, type), PictureCodingExt(true, false, false), Slice(40)});
  }
  return out;
}

TEST(VESStreamDetector, NeedsASequenceHeaderThenAnIOrPPicture) {
  SPL_VES::VESStreamDetector detector;
  const Bytes stream = Sequence({1, 3, 3, 2});
  ASSERT_TRUE(detector.Detect(stream.data(), static_cast<uint32_t>(stream.size()), 0));
  EXPECT_TRUE(detector.IsDetected());
  EXPECT_EQ(detector.GetSeqHdr().horizontal_size, 720);
  EXPECT_EQ(detector.GetSeqExt().profile, 2u);
  EXPECT_EQ(detector.GetPictureHdr().picture_coding_type, SPL_VES::PCT_I);
  EXPECT_TRUE(detector.GetPictureCodingExt().IsValid());
  EXPECT_EQ(detector.GetResumePointer(), stream.data());
  // Codec header: sequence header to the picture coding extension.
  EXPECT_EQ(detector.GetHeaderSize(), 12u + 10u + 8u + 8u);

  SPL_VES::VESStreamDetector copy(detector);
  // The copy must carry the parsed values: 25 frames per second is 400000 units of 100 ns.
  EXPECT_EQ(copy.GetSeqHdr().frameDuration, 400000u);
  EXPECT_EQ(copy.GetHeaderSize(), detector.GetHeaderSize());

  const Bytes onlyB = Sequence({3, 3});
  EXPECT_FALSE(detector.Detect(onlyB.data(), static_cast<uint32_t>(onlyB.size()), 0));
  const Bytes gopFirst = Join({Gop(0, 0, 0, 0, true), Sequence({1})});
  // The same bytes with a GOP in front are refused with a last argument of 0 and accepted with 2.
  EXPECT_FALSE(detector.Detect(gopFirst.data(), static_cast<uint32_t>(gopFirst.size()), 0));
  EXPECT_TRUE(detector.Detect(gopFirst.data(), static_cast<uint32_t>(gopFirst.size()), 2));
  const Bytes mpeg1 = Join({SeqHdr(), Picture(0, 1), Slice(30), Slice(30)});
  ASSERT_TRUE(detector.Detect(mpeg1.data(), static_cast<uint32_t>(mpeg1.size()), 0));
  // With no coding extension the header runs on through the first slice up to the second: 12 + 8 +
  // 30 = 50 of 80 bytes.
  EXPECT_EQ(detector.GetHeaderSize(), mpeg1.size() - 30);
  // Every truncation is refused or accepted without reading past the end.
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    // A copy of exactly cut bytes, so that a read past the end would leave the vector instead of
    // landing in the rest of the stream.
    Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
    detector.Detect(part.data(), static_cast<uint32_t>(cut), 0);
  }
}

class Collector : public SPL::StreamStateListener {
 public:
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    // Holds because the collector is added to the streams of video processors alone.
    auto* stream = static_cast<SPL_VES::VESStream*>(helper);
    states.push_back(stream->GetState());
    positions.push_back(stream->GetCurrentEvent()->GetPosition());
  }
  std::vector<uint32_t> states;
  std::vector<uint64_t> positions;
};

TEST(VESStream, ReportsEveryHeaderInOrderThroughTheProcessor) {
  const Bytes stream = Join({Sequence({1, 3, 2}), Bytes(12, 0xEE)});
  SPL_VES::VESParserProcessorInPlace processor;
  Collector collector;
  processor.GetStream().AddListener(&collector);
  // With blocks of five bytes even the shortest header, eight bytes, spans at least two of them.
  for (size_t offset = 0; offset < stream.size(); offset += 5) {
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(5, stream.size() - offset));
    processor.Process(offset, stream.data() + offset, size, 0);
  }
  // 0 is the sequence header, 1 its extension, 2 the GOP, 3 a picture and 4 its coding extension.
  // Slices add no entry.
  EXPECT_EQ(collector.states, (std::vector<uint32_t>{0, 1, 2, 3, 4, 3, 4, 3, 4}));
  EXPECT_EQ(collector.positions[3], 30u);
  // The second picture starts one picture unit after the first: 30 + 57 = 87.
  EXPECT_EQ(collector.positions[5], 30u + 8 + 9 + 40);
  SPL::BaseEvent foreign;
  SPL::DataClaim claim;
  // An event that is not a video event is refused, as is a null one.
  EXPECT_FALSE(processor.GetStream().OnEvent(&foreign, &claim));
  EXPECT_FALSE(processor.GetStream().OnEvent(nullptr, &claim));
}

// Sequence headers with and without quantiser matrices, extensions, GOP
// headers and pictures, a header last: every block size gives what the
// stream in one block gives, a header cut anywhere by a block end
// included.
TEST(VESStream, EveryBlockSizeGivesTheHeadersOfOneBlock) {
  const Bytes stream =
      Join({SeqHdrWithMatrices(), SeqExt(), Gop(1, 2, 3, 4, true), Picture(0, 1), PictureCodingExt(true, false, false),
            Slice(40), SeqHdr(), SeqExt(), Gop(1, 2, 3, 5, true), Picture(1, 2), Slice(40), SeqHdrWithMatrices(),
            Picture(2, 1), Slice(40), SeqHdr()});
  // Builds a fresh processor for each block size, so nothing carries over from one run to the
  // next.
  const auto headers = [&](size_t block) {
    SPL_VES::VESParserProcessorInPlace processor;
    Collector collector;
    processor.GetStream().AddListener(&collector);
    for (size_t offset = 0; offset < stream.size(); offset += block) {
      const uint32_t size = static_cast<uint32_t>(std::min(block, stream.size() - offset));
      processor.Process(offset, stream.data() + offset, size, 0);
    }
    // The stream ends with a sequence header and nothing after it, so Finish() comes before the
    // results are read.
    processor.Finish();
    return std::pair{collector.states, collector.positions};
  };
  const auto whole = headers(stream.size());
  // Checks the reference run itself first; otherwise the loop below could agree on a wrong result.
  // The last three entries are the matrix header, its picture and the closing header.
  EXPECT_EQ(whole.first, (std::vector<uint32_t>{0, 1, 2, 3, 4, 0, 1, 2, 3, 0, 3, 0}));
  // Sizes up to 160 go beyond the longest header, 140 bytes, so headers are met both split over
  // many blocks and whole within one.
  for (size_t block = 1; block <= 160; ++block) EXPECT_EQ(headers(block), whole) << "block size " << block;
}

}  // namespace
