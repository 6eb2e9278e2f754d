// MPEG-4 visual consumer, stream and detector on hand-made streams.
#include <gtest/gtest.h>

#include <vector>

#include "parsing/elementary/mpeg4/mpeg4_parser.h"
#include "tests/parsing/mpeg4/mpeg4_test_bits.h"

namespace {

using namespace SPL_MPEG4;
using namespace test_mpeg4;
using test_parsing::Join;

// Builds short MPEG-4 visual streams from start-code units and checks what the processors, their
// stream and the detector make of them. The stream tests join units, hand them to a processor
// whole or in chunks, and let a listener record state and position at each state change. The
// expected lists follow from the order and sizes of the joined units. Plane units depend on the
// layer before them, so the order of the units is part of what is tested. The detector test works
// on whole buffers and needs no listener.
const Bytes kSequence = {0, 0, 1, 0xB0, 0xF5};
const Bytes kObject = {0, 0, 1, 0xB5, 0x09};
const Bytes kVideoObject = {0, 0, 1, 0x00};
// Hours, minutes, a marker, seconds and two flags make 20 bits after the code; Done() pads them to
// 24, so the unit is 7 bytes long.
const Bytes kGOV = Bits().Code(0xB3).Put(0, 5).Put(0, 6).Put(1, 1).Put(0, 6).Put(1, 1).Put(0, 1).Done();
const Bytes kUserData = {0, 0, 1, 0xB2, 'x', 'y', 'z'};
const Bytes kTail(32, 0xFF);  // room for the scanner's look-ahead

// Sets the rounding bit for type 1 alone, because P-planes carry it and I- and B-planes do not.
// The default 5-bit increment fits a layer with resolution 25. Without rounding a plane has 62
// bits, with it 63, so Done() brings both to 8 bytes.
Bytes VOP(int type, uint32_t increment) {
  PlaneFields fields;
  fields.type = type;
  fields.increment = increment;
  fields.rounding = type == 1 ? 0 : -1;
  return Plane(fields);
}

struct Recorded {
  // States and positions grow together, one entry per state change. Coding types get an entry for
  // planes alone, so their indexes do not match the other two.
  std::vector<E_MPEG4StreamState> states;
  std::vector<uint64_t> positions;
  std::vector<uint32_t> codingTypes;
};

class Recorder : public SPL::StreamStateListener {
 public:
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    // The unchecked cast holds because the recorder is added to MPEG-4 streams alone.
    auto* stream = static_cast<MPEG4Stream*>(helper);
    out.states.push_back(stream->GetState());
    out.positions.push_back(stream->GetCurrentEvent()->GetPosition());
    if (const auto* vop = MPEG4Stream::HeaderOf<MPEG4HdrVidObjPlane>(stream->GetCurrentEvent())) {
      out.codingTypes.push_back(vop->codingType);
    }
  }
  Recorded out;
};

// Passes each chunk with its offset in the whole stream, so recorded positions do not depend on
// the chunk size. The last chunk may be shorter. The processor dies on return; what it parsed is
// gone except for the recorded copy.
Recorded ReadInChunks(const Bytes& stream, uint32_t chunk) {
  MPEG4ParserProcessorInPlace processor;
  Recorder recorder;
  processor.GetStream().AddListener(&recorder);
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const auto size = static_cast<uint32_t>(std::min<size_t>(chunk, stream.size() - at));
    processor.Process(at, stream.data() + at, size, 0);
  }
  return recorder.out;
}

TEST(MPEG4Parser, EventsOfEveryHeaderKindAtTheirPositions) {
  // A layer much longer than the scanner's look-ahead, split in every way.
  LayerFields withMatrix;
  withMatrix.quantType = true;
  // With all 64 values present the matrix needs no ending zero, and it alone adds 64 bytes to the
  // layer.
  withMatrix.intraMatrixValues = 64;
  const Bytes layer = Layer(withMatrix);
  ASSERT_GT(layer.size(), 64u);
  const Bytes stream = Join({kSequence, kObject, kVideoObject, layer, kUserData, kGOV, VOP(0, 0), VOP(1, 3),
                             VOP(2, 1), kTail});
  // Each unit is expected at the sum of the sizes before it: 0, 5, 10, 14, then 14 plus the layer
  // size for the user data.
  std::vector<uint64_t> expected;
  uint64_t at = 0;
  for (const Bytes* part : {&kSequence, &kObject, &kVideoObject, &layer, &kUserData, &kGOV}) {
    expected.push_back(at);
    at += part->size();
  }
  for (int i = 0; i < 3; ++i) {
    expected.push_back(at);
    // One size serves for all three planes, since I-, P- and B-planes from VOP() are 8 bytes each.
    at += VOP(0, 0).size();
  }
  // Chunk size 1 splits every start code, while 1000 takes the whole stream in one call.
  for (uint32_t chunk : {1u, 3u, 7u, 20u, 33u, 1000u}) {
    const Recorded recorded = ReadInChunks(stream, chunk);
    EXPECT_EQ(recorded.states, (std::vector<E_MPEG4StreamState>{VisObjSeqStart, VisObjStart, VidObj, VidObjLayer,
                                                                 UD, GOV, VidObjPlane, VidObjPlane, VidObjPlane}))
        << chunk;
    EXPECT_EQ(recorded.positions, expected) << chunk;
    EXPECT_EQ(recorded.codingTypes, (std::vector<uint32_t>{VOP_I, VOP_P, VOP_B})) << chunk;
  }
}

TEST(MPEG4Parser, PlanesWaitForALayerAndAFailedLayerKeepsTheLastOne) {
  LayerFields thirtyK;
  thirtyK.resolution = 30000;
  LayerFields binary;
  binary.shape = 2;
  PlaneFields wide;
  wide.increment = 29000;
  // The layer's resolution decides this width: 29999 needs 15 bits, whereas resolution 25 needs 5.
  wide.incrementBits = 15;
  // Four units give two events. The first plane has no layer yet, and the shape 2 layer is
  // refused; the last plane can be read only with the resolution of 30000 still in force.
  const Bytes stream = Join({VOP(0, 1), Layer(thirtyK), Layer(binary), Plane(wide), kTail});
  const Recorded recorded = ReadInChunks(stream, 1000);
  EXPECT_EQ(recorded.states, (std::vector<E_MPEG4StreamState>{VidObjLayer, VidObjPlane}));

  // A second run with a local processor, because the consumer and the current event have to be
  // looked at after parsing.
  MPEG4ParserProcessor processor;
  Recorder recorder;
  processor.GetStream().AddListener(&recorder);
  processor.Process(0, stream.data(), static_cast<uint32_t>(stream.size()), 1);
  EXPECT_EQ(processor.GetConsumer().GetVidObjLayer().vop_time_increment_resolution, 30000);
  const auto* event = processor.GetStream().GetCurrentEvent();
  EXPECT_EQ(MPEG4Stream::HeaderOf<MPEG4HdrVidObjPlane>(event)->vop_time_increment, 29000u);
}

TEST(MPEG4Parser, PlainProcessorStopsInFrontOfASplitLayer) {
  LayerFields withMatrix;
  withMatrix.quantType = true;
  withMatrix.intraMatrixValues = 64;
  const Bytes stream = Join({kSequence, Layer(withMatrix), kGOV, VOP(0, 0), kTail});
  MPEG4ParserProcessor processor;
  Recorder recorder;
  processor.GetStream().AddListener(&recorder);
  // The cut lies 40 bytes into a layer of more than 64, so the first call cannot see its end.
  const auto cut = static_cast<uint32_t>(kSequence.size() + 40);
  processor.Process(0, stream.data(), cut, 1);
  // The processed offset must not pass the layer's first byte, or the second call would start
  // inside it.
  EXPECT_LE(processor.GetProcessedOffset(), kSequence.size());
  EXPECT_EQ(recorder.out.states, (std::vector<E_MPEG4StreamState>{VisObjSeqStart}));
  // The caller hands in again what lies from there on.
  const uint32_t offset = processor.GetProcessedOffset();
  processor.Process(offset, stream.data() + offset, static_cast<uint32_t>(stream.size()) - offset, 0);
  // The sequence header appears once: handing in the rest must not report it again.
  EXPECT_EQ(recorder.out.states, (std::vector<E_MPEG4StreamState>{VisObjSeqStart, VidObjLayer, GOV, VidObjPlane}));
}

TEST(MPEG4Parser, DetectorNeedsALayerAndThenAnIntraPlane) {
  const Bytes layer = Layer(LayerFields{});
  const Bytes good = Join({kSequence, kObject, kVideoObject, layer, kGOV, VOP(0, 0), kTail});
  MPEG4StreamDescriptor detector;
  ASSERT_TRUE(detector.Detect(good.data(), static_cast<uint32_t>(good.size())));
  EXPECT_TRUE(detector.IsDetected());
  // The header bytes are the layer unit alone, from its start code up to the GOV code.
  EXPECT_EQ(Bytes(detector.GetHeaderBytes(), detector.GetHeaderBytes() + detector.GetHeaderSize()), layer);
  EXPECT_EQ(detector.GetVidObjLayer().video_object_layer_width, 352u);
  // Parsing resumes at the layer, 5 + 5 + 4 = 14 bytes in, not at the first start code.
  EXPECT_EQ(detector.GetResumePointer(), good.data() + kSequence.size() + kObject.size() + kVideoObject.size());

  // Intra planes after P- and B-planes and user data still count.
  const Bytes late = Join({layer, kUserData, VOP(1, 1), VOP(2, 2), VOP(0, 3), kTail});
  EXPECT_TRUE(detector.Detect(late.data(), static_cast<uint32_t>(late.size())));

  struct Case {
    const char* what;
    Bytes stream;
  };
  // Each stream lacks one condition: an intra plane, a plane after the layer, or the layer itself.
  for (const Case& c : {Case{"user data only", Join({layer, kUserData, kGOV, kTail})},
                        Case{"P- and B-planes only", Join({layer, VOP(1, 1), VOP(2, 2), kTail})},
                        Case{"plane before the layer", Join({VOP(0, 0), layer, kTail})},
                        Case{"layer at the end", Join({kGOV, VOP(0, 0), layer})},
                        Case{"no layer", Join({kSequence, kObject, kGOV, VOP(0, 0), kTail})}}) {
    // Also after an earlier detection.
    MPEG4StreamDescriptor refused = detector;
    EXPECT_FALSE(refused.Detect(c.stream.data(), static_cast<uint32_t>(c.stream.size()))) << c.what;
    EXPECT_FALSE(refused.IsDetected()) << c.what;
  }
  // Without a layer the resume pointer stays 100 bytes before the end.
  const Bytes noLayer(300, 0x00);
  EXPECT_FALSE(detector.Detect(noLayer.data(), 300));
  EXPECT_EQ(detector.GetResumePointer(), noLayer.data() + 200);
  EXPECT_FALSE(detector.Detect(nullptr, 300));
}

}  // namespace
