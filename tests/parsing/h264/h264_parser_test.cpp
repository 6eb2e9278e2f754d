// H.264 scanner, consumer, stream, processors and detector on hand-written
// streams: start codes of both lengths, slices only after parameter sets,
// length-prefixed units split anywhere across blocks, and detection.
#include "parsing/elementary/h264/h264_parser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

#include "parsing/elementary/h264/h264_stream_descriptor.h"
#include "tests/parsing/h264/nal_writer.h"
#include "tests/parsing/support/byte_builder.h"
#include "tests/parsing/support/probe_h264.h"

namespace {

using namespace test_h264;
using SPL_H264::H264Stream;

// Holds one reported event as plain values. The defaulted comparison lets whole vectors of events
// be compared with a single EXPECT_EQ.
struct Seen {
  SPL_H264::E_H264StreamState state;
  uint64_t position;
  uint32_t size;
  bool operator==(const Seen&) const = default;
};
// GoogleTest finds this function by its name and argument type and uses it to print mismatches
// readably.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.state << " @" << s.position << " +" << s.size << "}";
}

class Recorder : public SPL::StreamStateListener {
 public:
  // The downcast is valid only while the recorder listens to an H264Stream. The values are copied
  // during the callback, so nothing recorded refers to the event afterwards.
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    auto* stream = static_cast<H264Stream*>(helper);
    const SPL::BaseEvent* event = stream->GetCurrentEvent();
    seen.push_back({stream->GetState(), event->GetPosition(), event->GetSize()});
  }
  std::vector<Seen> seen;
};

// The length is four bytes with the highest first and counts the NAL unit alone, not itself: 1000
// becomes 00 00 03 E8.
Bytes Length(const Bytes& nal) {
  const auto n = static_cast<uint32_t>(nal.size());
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n)};
}

Bytes Prefixed(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const Bytes& nal : nals) {
    const Bytes length = Length(nal);
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

// Returns the bare unit, without a start code or length, so that the same bytes can be wrapped by
// AnnexB for one path and by Length for the other.
Bytes SpsNal() {
  return NalUnit(3, 7, SpsRbsp({}));
}
Bytes PpsNal() {
  return NalUnit(3, 8, PpsRbsp({}));
}
// frameNum should stay below 16, because the default SPS has log2_max_frame_num_minus4 at 0 and so
// gives frame_num four bits. padTo sizes the payload before the NAL header byte: 999 yields a unit
// of 1000 bytes.
Bytes SliceOf(uint64_t frameNum, uint8_t nalType = 1, size_t padTo = 80) {
  SliceFields s;
  s.nalType = nalType;
  s.frameNum = frameNum;
  s.pocLsb = 2 * frameNum;
  s.padTo = padTo;
  return SliceNal(s);
}

TEST(H264Parser, StartCodesOfBothLengths) {
  SPL_H264::H264Parser parser;
  const Bytes data =
      test_parsing::Join({Bytes{0x11}, AnnexB(SpsNal()), AnnexB(PpsNal(), false), Bytes(10, 0x22)});
  parser.SetData(data.data(), Size(data));
  const uint8_t* first = parser.FindNextHeader();
  ASSERT_EQ(first, data.data() + 1);
  SPL_H264::H264ParserConsumer consumer;
  H264Stream stream;
  SPL::DataClaim claim;
  ASSERT_TRUE(stream.OnEvent(consumer.OnHeader(1, first, parser.GetBytesFromHeader()), &claim));
  // The stream claims the start code alone, not the whole unit. Skipping just these four bytes
  // lets the next search run through the unit's payload to the following start code.
  EXPECT_EQ(claim.claimed, 4u);
  EXPECT_EQ(stream.GetState(), SPL_H264::SeqParSet);
  parser.Skip(claim.claimed);
  const uint8_t* second = parser.FindNextHeader();
  // One leading byte, the four-byte start code and the SPS lie before the second header.
  ASSERT_EQ(second, data.data() + 1 + 4 + SpsNal().size());
  ASSERT_TRUE(stream.OnEvent(consumer.OnHeader(0, second, parser.GetBytesFromHeader()), &claim));
  EXPECT_EQ(claim.claimed, 3u);
  EXPECT_EQ(stream.GetState(), SPL_H264::PictParSet);
  // OnHeader returns null for a unit it refuses, and OnEvent answers that null with false.
  EXPECT_FALSE(stream.OnEvent(nullptr, &claim));
}

TEST(H264Parser, SlicesOnlyAfterBothParameterSets) {
  SPL_H264::H264ParserConsumer consumer;
  const Bytes slice = AnnexB(SliceOf(0, 5));
  // The consumer keeps state between calls, so the same slice bytes are refused here and again
  // after the SPS, and accepted once the PPS is stored too.
  EXPECT_EQ(consumer.OnHeader(0, slice.data(), Size(slice)), nullptr);
  const Bytes sps = AnnexB(SpsNal());
  ASSERT_NE(consumer.OnHeader(0, sps.data(), Size(sps)), nullptr);
  EXPECT_EQ(consumer.OnHeader(0, slice.data(), Size(slice)), nullptr);
  const Bytes pps = AnnexB(PpsNal());
  ASSERT_NE(consumer.OnHeader(0, pps.data(), Size(pps)), nullptr);
  SPL::BaseEvent* event = consumer.OnHeader(7, slice.data(), Size(slice));
  ASSERT_NE(event, nullptr);
  // The position is the one the caller passed in, not something derived from the data pointer.
  EXPECT_EQ(event->GetPosition(), 7u);
  EXPECT_NE(H264Stream::HeaderOf<SPL_H264::H264HdrSlice>(event), nullptr);
  // A refused SPS leaves the stored one in place.
  SpsFields bad;
  // The field may be at most 12, so 20 makes the SPS parse fail.
  bad.log2MaxFrameNumMinus4 = 20;
  const Bytes refused = Sps(bad);
  EXPECT_EQ(consumer.OnHeader(0, refused.data(), Size(refused)), nullptr);
  EXPECT_TRUE(consumer.GetSeqParSet().IsValid());
  EXPECT_EQ(consumer.GetSeqParSet().log2_max_frame_num_minus4, 0u);
  // SEI and delimiters on the Annex-B path, not on the length-prefixed one.
  const Bytes sei = AnnexB(NalUnit(0, 6, Bytes{5, 1, 0xAA, 0x80}));
  EXPECT_NE(consumer.OnHeader(0, sei.data(), Size(sei)), nullptr);
  // OnNalUnit takes a unit without its start code, hence the offset of 4 and the size reduced by
  // the same amount.
  EXPECT_EQ(consumer.OnNalUnit(0, sei.data() + 4, Size(sei) - 4), nullptr);
  const Bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
  EXPECT_NE(consumer.OnHeader(0, aud.data(), Size(aud)), nullptr);
  EXPECT_EQ(consumer.OnNalUnit(0, aud.data() + 4, 2), nullptr);
}

// A hand-made stream of three pictures and its units' positions in both forms.
struct TwoForms {
  std::vector<Bytes> nals;
  Bytes annexB, prefixed;
  std::vector<Seen> expectedAnnexB, expectedPrefixed;
};

// Builds both forms from one list of units, so the two processors can be tested against the same
// content. The order matters: the parameter sets must come before the slices or those would be
// refused.
TwoForms MakeStream() {
  TwoForms t;
  const Bytes sei = NalUnit(0, 6, Bytes{5, 1, 0xAA, 0x80});
  t.nals = {NalUnit(0, 9, Bytes{0x10}), SpsNal(),          PpsNal(),           sei,
            SliceOf(0, 5, 2000),        SliceOf(1, 1, 90), SliceOf(2, 1, 700), NalUnit(0, 11, Bytes{})};
  const SPL_H264::E_H264StreamState states[] = {SPL_H264::AccessUD, SPL_H264::SeqParSet, SPL_H264::PictParSet,
                                                SPL_H264::SEI,      SPL_H264::Slice,     SPL_H264::Slice,
                                                SPL_H264::Slice};
  for (size_t i = 0; i < t.nals.size(); ++i) {
    const Bytes& nal = t.nals[i];
    // The eighth unit, of type 11, is part of both streams but is expected to cause no event.
    if (i < 7) {
      // The position is taken before the unit is appended, so it points at the start code here and
      // at the length field in the prefixed form.
      t.expectedAnnexB.push_back({states[i], t.annexB.size(), 0});
      // Delimiters and SEI are reported on the Annex-B path but not on the length-prefixed one, so
      // the two expected lists differ by these two events.
      if (states[i] != SPL_H264::AccessUD && states[i] != SPL_H264::SEI) {
        t.expectedPrefixed.push_back({states[i], t.prefixed.size(), Size(nal)});
      }
    }
    // Even indexes get a four-byte start code and odd ones a three-byte code, so both lengths
    // alternate through the stream.
    t.annexB = test_parsing::Join({t.annexB, AnnexB(nal, i % 2 == 0)});
    t.prefixed = test_parsing::Join({t.prefixed, Length(nal), nal});
  }
  return t;
}

// Sizes are not compared on the Annex-B path (they run to the block end).
std::vector<Seen> WithoutSizes(std::vector<Seen> seen) {
  for (Seen& s : seen) s.size = 0;
  return seen;
}

TEST(H264Processors, AnnexBInRandomBlocksFindsEveryUnitOnce) {
  const TwoForms t = MakeStream();
  // The fixed seed makes the block sizes repeat from run to run, so a failing round can be
  // reproduced.
  std::mt19937 random(3);
  for (int round = 0; round < 40; ++round) {
    SPL_H264::H264ParserProcessorInPlace processor;
    Recorder recorder;
    processor.GetStream().AddListener(&recorder);
    for (size_t offset = 0; offset < t.annexB.size();) {
      // Blocks have 1 to 40 bytes in the first 20 rounds and up to 700 later, cut to what is left.
      // The small ones can split start codes and headers across calls.
      const size_t size = std::min<size_t>(1 + random() % (round < 20 ? 40 : 700), t.annexB.size() - offset);
      // Passing the offset as the block's position makes the reported positions count from the
      // start of the stream, whatever the block sizes were.
      processor.Process(offset, t.annexB.data() + offset, static_cast<uint32_t>(size), 0);
      offset += size;
    }
    // Comparing the full list catches a unit missed at a block border as well as one reported
    // twice or out of order. No Finish is called here, as the last slice has another unit behind
    // it.
    EXPECT_EQ(WithoutSizes(recorder.seen), t.expectedAnnexB) << round;
  }
}

// The end of the stream reports every unit still held: short slices with
// no start code behind them, in any block size.
TEST(H264Processors, FinishReportsTheLastUnits) {
  const std::vector<Bytes> nals = {SpsNal(), PpsNal(), SliceOf(0, 5, 0), SliceOf(1, 1, 0), SliceOf(2, 1, 0)};
  Bytes stream;
  std::vector<Seen> expected;
  const SPL_H264::E_H264StreamState states[] = {SPL_H264::SeqParSet, SPL_H264::PictParSet, SPL_H264::Slice,
                                                SPL_H264::Slice, SPL_H264::Slice};
  for (size_t i = 0; i < nals.size(); ++i) {
    ASSERT_LT(nals[i].size(), 68u);
    expected.push_back({states[i], stream.size(), 0});
    stream = test_parsing::Join({stream, AnnexB(nals[i], i % 2 == 0)});
  }
  // A block of 1 byte splits each start code, while 65536 holds the whole stream, which stays
  // below 5 * (67 + 4) = 355 bytes.
  for (size_t block : {1, 5, 9, 188, 65536}) {
    SPL_H264::H264ParserProcessorInPlace processor;
    Recorder recorder;
    processor.GetStream().AddListener(&recorder);
    for (size_t offset = 0; offset < stream.size(); offset += block) {
      const size_t size = std::min(block, stream.size() - offset);
      processor.Process(offset, stream.data() + offset, static_cast<uint32_t>(size), 0);
    }
    // Finish must follow the last block. Without it, a unit that is still waiting for more bytes
    // would not be reported.
    processor.Finish();
    EXPECT_EQ(WithoutSizes(recorder.seen), expected) << block;
  }
}

TEST(H264Processors, LengthPrefixedInRandomBlocks) {
  const TwoForms t = MakeStream();
  std::mt19937 random(5);
  for (int round = 0; round < 60; ++round) {
    SPL_H264::H264ParserProcessorNALU processor;
    Recorder recorder;
    processor.GetStream().AddListener(&recorder);
    for (size_t offset = 0; offset < t.prefixed.size();) {
      // Up to 9 bytes per block in the first 30 rounds can break the four-byte length fields
      // apart, while the later rounds can pass several units at once.
      const size_t size = std::min<size_t>(1 + random() % (round < 30 ? 9 : 900), t.prefixed.size() - offset);
      // The last argument says that the block begins with a unit. It is true for the first block
      // only, since the processor itself has to track where it stands in the later ones.
      EXPECT_TRUE(
          processor.Process(offset, t.prefixed.data() + offset, static_cast<uint32_t>(size), 0, offset == 0));
      offset += size;
    }
    // A unit longer than kHeadBytes may be handed over with only its head.
    ASSERT_EQ(WithoutSizes(recorder.seen), WithoutSizes(t.expectedPrefixed)) << round;
    for (size_t i = 0; i < recorder.seen.size(); ++i) {
      const uint32_t length = t.expectedPrefixed[i].size;
      // How much of a unit had arrived when it was offered depends on the random split. The size
      // therefore has a range: at least the head, or the full length if the unit is shorter, and
      // never more than the full length.
      EXPECT_GE(recorder.seen[i].size, std::min(length, SPL_H264::kHeadBytes)) << round;
      EXPECT_LE(recorder.seen[i].size, length) << round;
    }
    // After the complete stream no part of a unit may be outstanding or buffered, not even from
    // the last unit, which causes no event.
    EXPECT_EQ(processor.GetUnitOwed(), 0u);
    EXPECT_EQ(processor.GetKeptBytes(), 0u);
  }
  // A single block larger than the buffer.
  Bytes big;
  std::vector<Bytes> nals = {SpsNal(), PpsNal()};
  // The first slice is an IDR slice, and the modulo keeps frame_num within its four bits. 300
  // slices of about 10000 bytes make roughly 3 million bytes, above the 2097152 asserted below.
  for (int i = 0; i < 300; ++i) nals.push_back(SliceOf(i % 16, i == 0 ? 5 : 1, 10000));
  big = Prefixed(nals);
  ASSERT_GT(big.size(), 2u << 20);
  SPL_H264::H264ParserProcessorNALU processor;
  Recorder recorder;
  processor.GetStream().AddListener(&recorder);
  ASSERT_TRUE(processor.Process(0, big.data(), Size(big), 0, 1));
  // One SPS, one PPS and 300 slices.
  ASSERT_EQ(recorder.seen.size(), 302u);
  // The position is that of the length field, so the four bytes before the last unit are
  // subtracted as well.
  EXPECT_EQ(recorder.seen.back().position, big.size() - nals.back().size() - 4);
}

TEST(H264Processors, LengthPrefixedOwedBytesAndRefusals) {
  SPL_H264::H264ParserProcessorNALU processor;
  Recorder recorder;
  processor.GetStream().AddListener(&recorder);
  // Nothing read yet, nothing owed, no unit start: where would a unit begin?
  const Bytes params = Prefixed({SpsNal(), PpsNal()});
  // The refused block must leave no trace: the same bytes are passed again with the unit-start
  // flag and then give exactly two events.
  EXPECT_FALSE(processor.Process(0, params.data(), Size(params), 0, 0));
  ASSERT_TRUE(processor.Process(0, params.data(), Size(params), 0, 1));
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[1].position, SpsNal().size() + 4);

  // A unit of 1000 bytes of which 600 arrive: offered once with those, 400 owed.
  const Bytes slice = SliceOf(0, 5, 999);
  ASSERT_EQ(slice.size(), 1000u);
  const Bytes unit = test_parsing::Join({Length(slice), slice});
  uint64_t at = params.size();
  // 604 bytes are the four-byte length and the first 600 bytes of the unit.
  ASSERT_TRUE(processor.Process(at, unit.data(), 604, 0, 0));
  ASSERT_EQ(recorder.seen.size(), 3u);
  EXPECT_EQ(recorder.seen[2], (Seen{SPL_H264::Slice, at, 600}));
  EXPECT_EQ(processor.GetUnitOwed(), 400u);
  // Owed bytes only bring the count down, 400 - 300 = 100, and must not report the slice a second
  // time.
  ASSERT_TRUE(processor.Process(at + 604, unit.data() + 604, 300, 0, 0));
  EXPECT_EQ(processor.GetUnitOwed(), 100u);
  EXPECT_EQ(recorder.seen.size(), 3u);
  // The rest of the unit, then a whole one behind it in the same block.
  const Bytes rest =
      test_parsing::Join({Bytes(unit.begin() + 904, unit.end()), Length(SliceOf(1)), SliceOf(1)});
  // The first 100 bytes complete the old unit, since 1004 - 904 = 100, and the next length field
  // starts right behind them.
  ASSERT_TRUE(processor.Process(at + 904, rest.data(), Size(rest), 0, 0));
  ASSERT_EQ(recorder.seen.size(), 4u);
  EXPECT_EQ(recorder.seen[3].position, at + unit.size());
  // A continuation at a unit boundary is taken without the unit-start flag.
  at += unit.size() + 4 + SliceOf(1).size();
  const Bytes next = Prefixed({SliceOf(2)});
  ASSERT_TRUE(processor.Process(at, next.data(), Size(next), 0, 0));
  EXPECT_EQ(recorder.seen.size(), 5u);

  // Zero lengths are skipped; a huge length is owed without overflow.
  const Bytes odd = test_parsing::Join(
      {Bytes(4, 0), Prefixed({SliceOf(3)}), Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes(700, 0x11)});
  ASSERT_TRUE(processor.Process(0, odd.data(), Size(odd), 0, 0));
  EXPECT_EQ(recorder.seen.size(), 6u);
  // The unit spans 0xFFFFFFFF + 4 bytes and 4 + 700 = 704 of them are here, which leaves
  // 4294966595. The sum needs 64 bits: in 32 bits it would wrap to 3.
  EXPECT_EQ(processor.GetUnitOwed(), 0xFFFFFFFFull + 4 - 704);
  // Reset drops the huge debt, without which the next block would be swallowed as the rest of that
  // unit.
  processor.Reset();
  EXPECT_EQ(processor.GetUnitOwed(), 0u);
  const Bytes nearlyMax = test_parsing::Join({Bytes{0xFF, 0xFF, 0xFF, 0xFC}, Bytes(10, 0x11)});
  ASSERT_TRUE(processor.Process(0, nearlyMax.data(), Size(nearlyMax), 0, 1));
  EXPECT_EQ(processor.GetKeptBytes(), 14u);                       // a head too short to parse is kept
  ASSERT_TRUE(processor.Process(14, nearlyMax.data(), 4, 1, 0));  // resetBuffer drops it
  // Had the old 14 bytes stayed, 18 would be kept now.
  EXPECT_EQ(processor.GetKeptBytes(), 4u);
}

TEST(H264Detector, RecognisesAStreamAndKeepsItsParameterSets) {
  const Bytes sps = AnnexB(SpsNal());
  const Bytes pps = AnnexB(PpsNal(), false);
  const Bytes sei = AnnexB(NalUnit(0, 6, Bytes{5, 1, 0xAA, 0x80}));
  const Bytes stream =
      test_parsing::Join({AnnexB(NalUnit(0, 9, Bytes{0x10})), sps, pps, sei, AnnexB(SliceOf(0, 5))});
  SPL_H264::H264StreamDescriptor detector;
  ASSERT_TRUE(detector.Detect(stream.data(), Size(stream)));
  EXPECT_TRUE(detector.IsDetected());
  const Bytes header = test_parsing::Join({sps, pps});
  // The header holds the SPS and PPS with their own start codes, four and three bytes long, and
  // leaves out the delimiter before them and the SEI behind them.
  ASSERT_EQ(detector.GetHeaderSize(), header.size());
  EXPECT_EQ(Bytes(detector.GetHeaderBytes(), detector.GetHeaderBytes() + header.size()), header);
  EXPECT_TRUE(detector.GetSlice().IsIdr());
  // The delimiter takes six bytes, a four-byte start code and two bytes of unit, so the resume
  // pointer is at the SPS.
  EXPECT_EQ(detector.GetResumePointer(), stream.data() + 6);

  const SPL_H264::H264StreamDescriptor copy = detector;
  EXPECT_TRUE(copy.IsDetected());
  EXPECT_EQ(copy.GetSeqParSet().pic_width_in_mbs_minus1, 44u);

  // Parameter sets then only filler to the end: no verdict.
  const Bytes filler = AnnexB(NalUnit(0, 12, Bytes(30, 0xFF)));
  const Bytes onlyFiller = test_parsing::Join({sps, pps, filler, filler});
  SPL_H264::H264StreamDescriptor undecided;
  // A true result from Detect does not mean a verdict: the data was not refused, but IsDetected
  // stays false until something beyond filler confirms the stream. Callers need to check both.
  EXPECT_TRUE(undecided.Detect(onlyFiller.data(), Size(onlyFiller)));
  EXPECT_FALSE(undecided.IsDetected());
  // No SPS, no PPS, nothing after the PPS, an implausible unit: refused.
  SPL_H264::H264StreamDescriptor refused;
  const Bytes noSps = test_parsing::Join({pps, AnnexB(SliceOf(0, 5))});
  EXPECT_FALSE(refused.Detect(noSps.data(), Size(noSps)));
  const Bytes noPps = test_parsing::Join({sps, AnnexB(SliceOf(0, 5))});
  EXPECT_FALSE(refused.Detect(noPps.data(), Size(noPps)));
  // Unlike the filler case above, no start code at all follows the PPS, and this is refused rather
  // than left open.
  const Bytes endsAtPps = test_parsing::Join({sps, pps, Bytes(20, 0x33)});
  EXPECT_FALSE(refused.Detect(endsAtPps.data(), Size(endsAtPps)));
  // Header byte 0x1F carries NAL type 31, outside the accepted range of 1 to 12. The good slice
  // behind it does not save the stream.
  const Bytes reservedType =
      test_parsing::Join({sps, pps, Bytes{0, 0, 1, 0x1F, 0, 0}, AnnexB(SliceOf(0, 5))});
  EXPECT_FALSE(refused.Detect(reservedType.data(), Size(reservedType)));
  EXPECT_FALSE(refused.Detect(nullptr, 1000));
}

// Random bytes with start codes, NAL header bytes of every type and real
// parameter sets planted, so the parses get past their first checks.
TEST(H264Robustness, RandomBlocksWithPlantedUnits) {
  std::mt19937 random(17);
  // Besides whole parameter sets there are bare slice, SEI and delimiter starts, a near miss with
  // 0x20 where the 1 of a start code belongs, and the emulation prevention sequence 0, 0, 3.
  const Bytes planted[] = {AnnexB(SpsNal()),      AnnexB(PpsNal()), {0, 0, 1, 0x65},       {0, 0, 0, 1, 0x41},
                           {0, 0, 1, 0x06, 0x01}, {0, 0, 1, 0x09},  {0, 0, 0, 0x20, 0x67}, {0, 0, 3}};
  for (int round = 0; round < 300; ++round) {
    Bytes block(1 + random() % (round < 250 ? 300 : 5000));
    // About a quarter of the bytes are forced to zero, which makes runs that resemble start codes
    // far more common than in evenly random data.
    for (auto& byte : block) byte = static_cast<uint8_t>(random() % 4 ? random() : 0);
    // Pieces start 1 to 40 bytes apart, so a later one can overwrite the tail of an earlier one
    // and leave truncated units.
    for (size_t at = 0; at < block.size(); at += 1 + random() % 40) {
      const Bytes& piece = planted[random() % std::size(planted)];
      // The copy is limited to the rest of the block, so a piece near the end is cut short instead
      // of written past it.
      std::copy_n(piece.begin(), std::min(piece.size(), block.size() - at),
                  block.begin() + static_cast<long>(at));
    }
    test_parsing::ProbeH264(block.data(), Size(block));
  }
}

}  // namespace
