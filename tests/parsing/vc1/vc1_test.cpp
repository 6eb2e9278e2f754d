// VC-1 advanced-profile headers, consumer, stream and detector on
// hand-made bytes written by the SMPTE 421M syntax with emulation
// prevention.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "parsing/elementary/vc1/vc1_parser.h"
#include "tests/parsing/vc1/vc1_test_bits.h"

namespace {

using namespace SPL_VC1;
using namespace test_vc1;
using test_parsing::Join;

// A failed parse is reported but does not stop the test, so the caller still gets a layer back,
// perhaps only partly filled.
VC1HdrSequenceLayer ParseSequence(const SequenceFields& fields) {
  const Bytes bytes = Sequence(fields);
  VC1HdrSequenceLayer sequence;
  EXPECT_TRUE(sequence.Parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
  return sequence;
}

TEST(VC1Headers, SequenceFieldsAndFrameDurations) {
  SequenceFields fields;
  fields.buckets = 2;
  fields.interlace = true;
  const auto sequence = ParseSequence(fields);
  // The fields hold the coded values, not pixels: a coded width of 175 stands for (175 + 1) * 2 =
  // 352, a height of 143 for 288, and a display width of 351 for 352. An aspect ratio of 15 means
  // that explicit horizontal and vertical sizes follow.
  EXPECT_EQ(sequence.PROFILE, 3);
  EXPECT_EQ(sequence.LEVEL, 2);
  EXPECT_EQ(sequence.MAX_CODED_WIDTH, 175);
  EXPECT_EQ(sequence.MAX_CODED_HEIGHT, 143);
  EXPECT_EQ(sequence.INTERLACE, 1);
  EXPECT_EQ(sequence.DISP_HORIZ_SIZE, 351);
  EXPECT_EQ(sequence.ASPECT_RATIO, 15);
  EXPECT_EQ(sequence.ASPECT_HORIZ_SIZE, 11);
  EXPECT_EQ(sequence.ASPECT_VERT_SIZE, 10);
  EXPECT_EQ(sequence.FRAMERATENR, 2);
  EXPECT_EQ(sequence.MATRIX_COEF, 1);
  EXPECT_EQ(sequence.HRD_NUM_LEAKY_BUCKETS, 2);
  EXPECT_EQ(sequence.BUFFER_SIZE_EXPONENT, 6);
  EXPECT_EQ(sequence.HRD_RATE[1], 1001);
  EXPECT_EQ(sequence.HRD_BUFFER[1], 2001);
  // Durations are in units of 100 ns, so 400000 is 40 ms, or 25 frames per second.
  EXPECT_EQ(sequence.GetFrameDuration(), 400000u);

  struct RateCase {
    int ind, numerator, divisor, exponent, height;
    uint32_t duration;
  };
  // With ind 1 the rate is (exponent + 1) / 32, so 799 gives 25. With ind 0, numerator 2 is 25 and
  // 3 is 30, while divisor 2 divides by 1.001: 10000000 * 1.001 / 30 is cut to 333666. Numerators
  // 0 and 8 and divisor 3 name no rate and fall back to 333333, even at height 576. With ind -1 no
  // rate is written and the height decides: 480 gives 333333, 576 and 288 give 400000.
  for (RateCase c : {RateCase{1, 0, 0, 799, 480, 400000}, {0, 2, 1, 0, 480, 400000}, {0, 3, 2, 0, 576, 333666},
                     {0, 0, 1, 0, 576, 333333}, {0, 8, 1, 0, 576, 333333}, {0, 1, 3, 0, 576, 333333},
                     {-1, 0, 0, 0, 576, 400000}, {-1, 0, 0, 0, 480, 333333}, {-1, 0, 0, 0, 288, 400000}}) {
    SequenceFields rate;
    rate.frameRateInd = c.ind;
    rate.rateNumerator = c.numerator;
    rate.rateDivisor = c.divisor;
    rate.rateExponent = c.exponent;
    rate.height = c.height;
    EXPECT_EQ(ParseSequence(rate).GetFrameDuration(), c.duration) << c.ind << " " << c.numerator << " " << c.height;
  }
}

TEST(VC1Headers, SequencesThatAreRefused) {
  VC1HdrSequenceLayer sequence;
  // Only profile 3, the advanced one, is accepted.
  for (int profile : {0, 1, 2}) {
    SequenceFields fields;
    fields.profile = profile;
    const Bytes bytes = Sequence(fields);
    EXPECT_FALSE(sequence.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()))) << profile;
  }
  SequenceFields level;
  level.level = 5;
  const Bytes badLevel = Sequence(level);
  EXPECT_FALSE(sequence.Parse(badLevel.data(), static_cast<uint32_t>(badLevel.size())));
  // Every cut before its last field.
  SequenceFields hrd;
  hrd.buckets = 3;
  const Bytes whole = Sequence(hrd);
  // The loop stops two bytes short of the full size, so the loss of the last byte alone is not
  // tested.
  for (size_t size = 0; size + 1 < whole.size(); ++size) {
    EXPECT_FALSE(sequence.Parse(whole.data(), static_cast<uint32_t>(size))) << size;
  }
  // A null pointer must be refused even when the size claims there are bytes.
  EXPECT_FALSE(sequence.Parse(nullptr, 100));
}

// An entry point holds one fullness value per leaky bucket but not their number, which only the
// sequence header gives. Both headers are therefore written with two buckets, and parsing needs
// the sequence.
TEST(VC1Headers, EntryPointsWithEscapesAndHrdFullness) {
  SequenceFields fields;
  fields.buckets = 2;
  const auto sequence = ParseSequence(fields);
  EntryPointFields entry;
  entry.buckets = 2;
  // The coded value is size / 2 - 1, so 2 becomes 0. Two such 12-bit fields in a row make a run of
  // zero bits long enough to need an escape byte.
  entry.codedWidth = 2;   // a coded size of zeros: the writer escapes it
  entry.codedHeight = 2;
  entry.rangeUV = 6;
  const Bytes bytes = EntryPointUnit(entry);
  const Bytes kEscape = {0, 0, 3};
  // Makes sure the escape is really in the bytes, searching after the start code; without it the
  // field checks below would prove nothing about unescaping.
  ASSERT_NE(std::search(bytes.begin() + 4, bytes.end(), kEscape.begin(), kEscape.end()), bytes.end());
  VC1HdrEntryPoint point;
  ASSERT_TRUE(point.ParseWith(bytes.data(), static_cast<uint32_t>(bytes.size()), sequence));
  EXPECT_EQ(point.CLOSED_ENTRY, 1);
  EXPECT_EQ(point.REFDIST_FLAG, 1);
  EXPECT_EQ(point.EXTENDED_MV, 1);
  EXPECT_EQ(point.DQUANT, 1);
  EXPECT_EQ(point.QUANTIZER, 2);
  EXPECT_EQ(point.CODED_SIZE_FLAG, 1);
  EXPECT_EQ(point.CODED_WIDTH, 0);
  EXPECT_EQ(point.CODED_HEIGHT, 0);
  EXPECT_EQ(point.DMV, 1);
  EXPECT_EQ(point.RANGE_MAPY, 5);
  EXPECT_EQ(point.RANGE_MAPUV, 6);
  // Refused in turn: a sequence layer that was never parsed, no sequence at all, one byte after
  // the start code, and an incomplete start code.
  EXPECT_FALSE(point.ParseWith(bytes.data(), static_cast<uint32_t>(bytes.size()), VC1HdrSequenceLayer{}));
  EXPECT_FALSE(point.Parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_FALSE(point.ParseWith(bytes.data(), 5, sequence));
  EXPECT_FALSE(point.ParseWith(bytes.data(), 3, sequence));
}

// Without interlace in the sequence a picture has no frame coding mode field, which the cases
// write as fcm -1. The same type code thus sits at a different bit position depending on the
// sequence passed in.
TEST(VC1Headers, PictureTypesOfEveryFrameCodingMode) {
  const auto progressive = ParseSequence(SequenceFields{});
  SequenceFields interlacedFields;
  interlacedFields.interlace = true;
  const auto interlaced = ParseSequence(interlacedFields);
  struct Case {
    const VC1HdrSequenceLayer* sequence;
    int fcm;
    uint32_t code;
    int bits;
    uint32_t type;
    uint8_t mode;
  };
  // Outside field mode the type is a variable-length code: 0, 10, 110, 1110 and 1111 for P, B, I,
  // BI and skipped. In field mode three bits name a pair of fields and the first one decides: 5 is
  // B then BI and gives PT_B, 6 is BI then B and gives PT_BI.
  for (Case c : {Case{&progressive, -1, 0, 1, PT_P, FCM_Progressive}, {&progressive, -1, 2, 2, PT_B, FCM_Progressive},
                 {&progressive, -1, 6, 3, PT_I, FCM_Progressive}, {&progressive, -1, 14, 4, PT_BI, FCM_Progressive},
                 {&progressive, -1, 15, 4, PT_Skipped, FCM_Progressive},
                 {&interlaced, 0, 6, 3, PT_I, FCM_Progressive}, {&interlaced, 2, 2, 2, PT_B, FCM_FrameInterlace},
                 {&interlaced, 3, 0, 3, PT_I, FCM_FieldInterlace}, {&interlaced, 3, 3, 3, PT_P, FCM_FieldInterlace},
                 {&interlaced, 3, 5, 3, PT_B, FCM_FieldInterlace}, {&interlaced, 3, 6, 3, PT_BI, FCM_FieldInterlace}}) {
    const Bytes bytes = Frame(c.fcm, c.code, c.bits);
    VC1HdrPictureLayer picture;
    ASSERT_TRUE(picture.ParseWith(bytes.data(), static_cast<uint32_t>(bytes.size()), *c.sequence)) << c.fcm << c.code;
    EXPECT_EQ(picture.pictureType, c.type) << c.fcm << " " << c.code;
    EXPECT_EQ(picture.frameCodingMode, c.mode) << c.fcm << " " << c.code;
  }
  const Bytes frame = Frame(-1, 6, 3);
  VC1HdrPictureLayer picture;
  // Four bytes are the start code alone, with no picture type to read; three do not even hold
  // that.
  EXPECT_FALSE(picture.ParseWith(frame.data(), 4, progressive));
  EXPECT_FALSE(picture.ParseWith(frame.data(), 3, progressive));
}

// Notes the state at each callback, as the stream keeps only its current one. The cast holds
// because the recorder is only ever added to a VC1Stream.
struct Recorder : SPL::StreamStateListener {
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    states.push_back(static_cast<VC1Stream*>(helper)->GetState());
  }
  std::vector<E_VC1StreamState> states;
};

TEST(VC1Stream, EventsNeedASequenceHeader) {
  SequenceFields main;
  main.profile = 1;
  // The first frame comes before any sequence, and the profile 1 sequence is refused, so the entry
  // point and frame behind it are not reported either. Only the four units from the valid sequence
  // on give events.
  const Bytes stream = Join({Frame(-1, 6, 3), Sequence(main), EntryPointUnit({}), Frame(-1, 6, 3), Sequence({}),
                             EntryPointUnit({}), Frame(-1, 6, 3), Frame(-1, 0, 1), Bytes(16, 0xFF)});
  VC1ParserProcessor processor;
  Recorder recorder;
  processor.GetStream().AddListener(&recorder);
  processor.Process(0, stream.data(), static_cast<uint32_t>(stream.size()), 1);
  EXPECT_EQ(recorder.states, (std::vector<E_VC1StreamState>{SequenceLayer, SPL_VC1::EntryPoint, PictureLayer, PictureLayer}));
}

// Headers are reported whole whatever the blocks (a long sequence header
// and short frames cut anywhere), and the end of the stream reports the
// last frame.
TEST(VC1Stream, SameHeadersInEveryBlockSize) {
  // 31 is the most a five-bit bucket count can hold. At four bytes per bucket the sequence header
  // grows by 124 bytes and spans many of the small blocks.
  SequenceFields longSequence;
  longSequence.buckets = 31;
  EntryPointFields entry;
  entry.buckets = 31;
  Bytes stream = Join({Sequence(longSequence), EntryPointUnit(entry)});
  for (int i = 0; i < 6; ++i) stream = Join({stream, Frame(-1, i % 2 ? 0 : 6, i % 2 ? 1 : 3), Bytes(7, 0x55)});
  // The second sequence is followed directly by a frame, which is reported without a new entry
  // point. Nothing comes after that frame, so it needs the Finish call.
  stream = Join({stream, Sequence({}), Frame(-1, 6, 3)});
  const std::vector<E_VC1StreamState> expected = {SequenceLayer, SPL_VC1::EntryPoint, PictureLayer, PictureLayer,
                                                  PictureLayer,  PictureLayer,         PictureLayer, PictureLayer,
                                                  SequenceLayer, PictureLayer};
  // Blocks of one byte split every start code, while 65536 takes the stream in one piece.
  for (size_t block : {1, 5, 9, 188, 65536}) {
    // A fresh processor for each size, so that no sequence header is remembered from the previous
    // round.
    VC1ParserProcessorInPlace processor;
    Recorder recorder;
    processor.GetStream().AddListener(&recorder);
    for (size_t offset = 0; offset < stream.size(); offset += block) {
      const size_t size = std::min(block, stream.size() - offset);
      processor.Process(offset, stream.data() + offset, static_cast<uint32_t>(size), 0);
    }
    processor.Finish();
    EXPECT_EQ(recorder.states, expected) << block;
  }
}

TEST(VC1Detector, SequenceEntryPointAndFrame) {
  const Bytes sequence = Sequence({});
  const Bytes entry = EntryPointUnit({});
  // The leading 0x0A unit is no header: the header bytes must start at the sequence, and the
  // resume pointer must point there, four bytes in.
  const Bytes good = Join({Bytes{0, 0, 1, 0x0A}, sequence, entry, Frame(-1, 6, 3), Bytes(16, 0xFF)});
  VC1StreamDescriptor detector;
  ASSERT_TRUE(detector.Detect(good.data(), static_cast<uint32_t>(good.size())));
  EXPECT_TRUE(detector.IsDetected());
  EXPECT_EQ(Bytes(detector.GetHeaderBytes(), detector.GetHeaderBytes() + detector.GetHeaderSize()),
            Join({sequence, entry}));
  EXPECT_EQ(detector.GetResumePointer(), good.data() + 4);
  EXPECT_EQ(detector.GetPictureLayer().pictureType, PT_I);

  const Bytes noFrame = Join({sequence, entry, Bytes{0, 0, 1, 0x0A}, Bytes(16, 0xFF)});
  // Without a frame detection fails, yet the headers found are still kept, without the 0x0A unit
  // behind them. The detector is the one that succeeded above, so this also shows that a new call
  // clears the earlier result.
  EXPECT_FALSE(detector.Detect(noFrame.data(), static_cast<uint32_t>(noFrame.size())));
  EXPECT_EQ(detector.GetHeaderSize(), sequence.size() + entry.size());
  EXPECT_FALSE(detector.IsDetected());
  // A start code in the block's last bytes leaves no negative size.
  const Bytes endsInStartCode = Join({sequence, Bytes{0, 0, 1, 0x0E}});
  EXPECT_FALSE(detector.Detect(endsInStartCode.data(), static_cast<uint32_t>(endsInStartCode.size())));
  EXPECT_FALSE(detector.Detect(nullptr, 300));
}

}  // namespace
