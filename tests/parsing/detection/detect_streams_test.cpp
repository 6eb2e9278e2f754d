// Stream detection over payloads pushed as a container delivers them.
#include <gtest/gtest.h>

#include "parsing/core/detection/detect_pes.h"
#include "parsing/core/ps/ps_program_stream.h"
#include "tests/parsing/mpeg4/mpeg4_test_bits.h"
#include "tests/parsing/support/es_fixtures.h"
#include "tests/parsing/support/ps_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

SPL::StreamKey Key(uint8_t streamId) {
  SPL::StreamKey key;
  key.Set(0, streamId, 0, 0, 0);
  return key;
}

TEST(DetectStreams, MpegAudioByStreamIdAndProbeCapacities) {
  SPL::DetectStreams byId(Key(0xC0), SPL::ST_Unknown);
  const Bytes frames = test_parsing::Mp2Frames(7);
  byId.Push(frames.data(), static_cast<uint32_t>(frames.size()), 1);
  EXPECT_TRUE(byId.Finish(0));
  EXPECT_EQ(byId.GetDetectedType(), SPL::ST_MPEGAudio);
  EXPECT_EQ(byId.GetMpegAudioDetector().GetHeader().sampleRate, 48000u);

  SPL::DetectStreams audio(Key(0xC0), SPL::ST_MPEGAudio);
  audio.Push(frames.data(), 100, 1);
  EXPECT_EQ(audio.GetProbeBuffer().GetCapacity(), SPL::DetectStreams::kAudioProbeCapacity);
  SPL::DetectStreams video(Key(0xE0), SPL::ST_MPEGVideo);
  video.Push(frames.data(), 100, 1);
  EXPECT_EQ(video.GetProbeBuffer().GetCapacity(), SPL::DetectStreams::kProbeCapacity);
  EXPECT_FALSE(video.Finish(0));
}

// A payload larger than the probe buffer is probed piece by piece as it
// fills the buffer: a sequence far behind its start is still found.
TEST(DetectStreams, PayloadLargerThanTheProbeBufferIsProbedInPieces) {
  Bytes payload(3 * SPL::DetectStreams::kProbeCapacity, 0x47);
  const Bytes sequence = test_parsing::Mpeg1VideoSequence(500);
  payload.insert(payload.end(), sequence.begin(), sequence.end());
  SPL::DetectStreams detector(Key(0xE0), SPL::ST_MPEGVideo);
  detector.Push(payload.data(), static_cast<uint32_t>(payload.size()), 1);
  EXPECT_TRUE(detector.Finish(0));
  EXPECT_EQ(detector.GetDetectedType(), SPL::ST_MPEGVideo);
  EXPECT_EQ(detector.GetVideoDetector().GetSeqHdr().horizontal_size, 352u);
}

// A stream recognised when the probe buffer fills inside one push keeps
// the bytes where it was recognised: a container keeps its payload from the
// oldest probed byte, which must not pass the first header.
TEST(DetectStreams, RecognisedInAFullBufferKeepsWhereItWasRecognised) {
  Bytes payload(1000, 0);
  const Bytes frames = test_parsing::Mp2Frames(120);
  payload.insert(payload.end(), frames.begin(), frames.end());
  SPL::DetectStreams detector(Key(0xC0), SPL::ST_MPEGAudio);
  detector.Push(payload.data(), static_cast<uint32_t>(payload.size()), 1);
  EXPECT_EQ(detector.GetDetectedType(), SPL::ST_MPEGAudio);
  EXPECT_LE(detector.GetDetectedAt(), 1000u);
  EXPECT_LE(detector.GetProbedFrom(), detector.GetDetectedAt());
}

// A VOL, an I-VOP and a P-VOP: MPEG-4 visual, 176x144.
Bytes Mpeg4Video() {
  test_mpeg4::LayerFields layer;
  layer.width = 176;
  layer.height = 144;
  test_mpeg4::PlaneFields intra;
  test_mpeg4::PlaneFields predicted;
  predicted.type = 1;
  predicted.increment = 1;
  predicted.rounding = 0;
  return test_parsing::Join(
      {test_mpeg4::Layer(layer), test_mpeg4::Plane(intra), test_mpeg4::Plane(predicted), Bytes(32, 0xFF)});
}

// Counts the video callbacks.
class VideoCallbacks : public SPL::DetectStreams {
 public:
  using DetectStreams::DetectStreams;
  void OnVideoDetected(const SPL_VES::VESStreamDetector&) override { calls.push_back(SPL::ST_MPEGVideo); }
  void OnH264Detected(const SPL_H264::H264StreamDescriptor&) override { calls.push_back(SPL::ST_H264); }
  void OnMpeg4VideoDetected(const SPL_MPEG4::MPEG4StreamDescriptor& detector) override {
    calls.push_back(SPL::ST_MPEG4Video);
    width = detector.GetVidObjLayer().video_object_layer_width;
  }
  std::vector<SPL::E_StreamType> calls;
  uint32_t width = 0;
};

// MPEG-4 visual is found among the video kinds, by stream id or on
// request; requested alone, MPEG-4 is the only probe. Where MPEG-1/2 video
// is found too, it decides, after both callbacks.
TEST(DetectStreams, Mpeg4VideoAmongTheVideoKinds) {
  const Bytes mpeg4 = Mpeg4Video();
  const Bytes mpeg1 = test_parsing::Mpeg1VideoSequence(300);
  struct Case {
    const char* what;
    uint32_t requested;
    Bytes payload;
    SPL::E_StreamType detected;
    std::vector<SPL::E_StreamType> calls;
  };
  const Case cases[] = {
      {"by stream id", SPL::ST_Unknown, mpeg4, SPL::ST_MPEG4Video, {SPL::ST_MPEG4Video}},
      {"video requested", SPL::ST_MPEGVideo, mpeg4, SPL::ST_MPEG4Video, {SPL::ST_MPEG4Video}},
      {"MPEG-4 requested", SPL::ST_MPEG4Video, mpeg4, SPL::ST_MPEG4Video, {SPL::ST_MPEG4Video}},
      {"MPEG-4 requested, MPEG-1 given", SPL::ST_MPEG4Video, mpeg1, SPL::ST_Unknown, {}},
      {"both", SPL::ST_MPEGVideo, test_parsing::Join({mpeg1, mpeg4}), SPL::ST_MPEGVideo,
       {SPL::ST_MPEG4Video, SPL::ST_MPEGVideo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoCallbacks detector(Key(0xE0), c.requested);
    detector.Push(c.payload.data(), static_cast<uint32_t>(c.payload.size()), 1);
    EXPECT_EQ(detector.Finish(1), c.detected != SPL::ST_Unknown);
    EXPECT_EQ(detector.GetDetectedType(), c.detected);
    EXPECT_EQ(detector.calls, c.calls);
    if (c.detected == SPL::ST_MPEG4Video) {
      EXPECT_EQ(detector.width, 176u);
      const auto copy = detector.CopyDetectedDescriptor();
      const auto* descriptor = dynamic_cast<const SPL_MPEG4::MPEG4StreamDescriptor*>(copy.get());
      ASSERT_NE(descriptor, nullptr);
      EXPECT_EQ(descriptor->GetVidObjLayer().video_object_layer_height, 144u);
    }
  }
}

// A stream cut anywhere begins inside a video group or an audio frame: the
// probes find the next sequence header, or the first audio frames that
// follow back to back, wherever they lie in the probe, and a sequence
// header whose group is not all in yet is waited for. Each probe is one
// Finish(0) after its bytes are pushed; only the last one succeeds.
TEST(DetectStreams, StreamsThatBeginInsideAGroupOrAFrame) {
  const Bytes pPicture =
      test_parsing::Join({{0, 0, 1, 0x00, 0x00, 0x50, 0xFF, 0xF8, 0, 0, 1, 0x01}, Bytes(300, 0x55)});
  const Bytes sequence = test_parsing::Mpeg1VideoSequence(400);
  const Bytes sequenceHeader(sequence.begin(), sequence.begin() + 12);
  const Bytes groupAndPicture(sequence.begin() + 12, sequence.end());
  // A header of 32 kHz inside the bytes of a frame cut short.
  const Bytes falseSync = test_parsing::Join({{0xFF, 0xFD, 0xA8, 0x00}, Bytes(200, 0x11)});
  // Of 32 and 44.1 kHz in turn, so that no two neighbours agree.
  Bytes manyFalseSyncs;
  for (uint8_t i = 0; i < 20; ++i) {
    manyFalseSyncs = test_parsing::Join(
        {manyFalseSyncs, {0xFF, 0xFD, static_cast<uint8_t>(i % 2 ? 0xA0 : 0xA8), 0x00}, Bytes(200, 0x11)});
  }
  // Sequence header codes whose headers do not parse (aspect ratio 0).
  Bytes falseSequenceHeaders;
  for (int i = 0; i < 5000; ++i) {
    const Bytes code{0, 0, 1, 0xB3, 0, 0, 0, 0, 0, 0, 0, 0};
    falseSequenceHeaders.insert(falseSequenceHeaders.end(), code.begin(), code.end());
  }
  struct Case {
    const char* what;
    uint8_t streamId;
    uint32_t requested;
    std::vector<Bytes> probes;
  };
  const Case cases[] = {
      {"video behind 5000 sequence headers that do not parse", 0xE0, SPL::ST_MPEGVideo,
       {test_parsing::Join({falseSequenceHeaders, sequence})}},
      {"video from a picture, its next group in the same probe", 0xE0, SPL::ST_MPEGVideo,
       {test_parsing::Join({pPicture, pPicture, sequence})}},
      {"video whose last sequence header waits for its group", 0xE0, SPL::ST_MPEGVideo,
       {test_parsing::Join({pPicture, Bytes(200, 0x55), sequenceHeader}), groupAndPicture}},
      {"audio from a false sync inside a frame", 0xC0, SPL::ST_MPEGAudio,
       {test_parsing::Join({falseSync, test_parsing::Mp2Frames(7)})}},
      {"audio behind many false syncs", 0xC0, SPL::ST_MPEGAudio,
       {test_parsing::Join({manyFalseSyncs, test_parsing::Mp2Frames(7)})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SPL::DetectStreams detector(Key(c.streamId), c.requested);
    for (size_t i = 0; i < c.probes.size(); ++i) {
      detector.Push(c.probes[i].data(), static_cast<uint32_t>(c.probes[i].size()), 1);
      EXPECT_EQ(detector.Finish(0), i + 1 == c.probes.size()) << "probe " << i;
    }
    if (c.requested == SPL::ST_MPEGVideo) {
      EXPECT_EQ(detector.GetDetectedType(), SPL::ST_MPEGVideo);
      EXPECT_EQ(detector.GetVideoDetector().GetSeqHdr().horizontal_size, 352u);
    } else {
      EXPECT_EQ(detector.GetDetectedType(), SPL::ST_MPEGAudio);
      EXPECT_EQ(detector.GetMpegAudioDetector().GetHeader().sampleRate, 48000u);
    }
  }
}

// Kinds reported without probing return at once.
TEST(DetectStreams, ReportedKindsNeedNoProbe) {
  const Bytes junk(10, 0x11);
  SPL::DetectStreams detectOnly(Key(0xFA), SPL::ST_DetectOnly);
  detectOnly.Push(junk.data(), 10, 0);
  EXPECT_EQ(detectOnly.GetDetectedType(), SPL::ST_DetectOnly);
  SPL::DetectStreams passThrough(Key(0xBF), SPL::ST_PassThrough);
  passThrough.Push(junk.data(), 10, 1);
  EXPECT_TRUE(passThrough.Finish(0));
  EXPECT_EQ(passThrough.GetDetectedType(), SPL::ST_PassThrough);
  // LOAS/LATM is recognised from a unit start's payload.
  const Bytes loas = {0x56, 0xE0, 0x20, 0x20, 0x00, 0x11, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00};
  SPL::DetectStreams latm(Key(0xC0), SPL::ST_AAC_LATM);
  latm.Push(loas.data(), static_cast<uint32_t>(loas.size()), 0);
  EXPECT_EQ(latm.GetDetectedType(), SPL::ST_Unknown);
  latm.Push(loas.data(), static_cast<uint32_t>(loas.size()), 1);
  EXPECT_EQ(latm.GetDetectedType(), SPL::ST_AAC_LATM);
  SPL::DetectStreams unknown(Key(0xFA), SPL::ST_Unknown);
  unknown.Push(junk.data(), 10, 1);
  EXPECT_FALSE(unknown.Finish(1));
}

// Sub-streams of private stream 1 are probed by the kind of their id; an
// id of no kind is recorded without a probe and holds up nothing.
TEST(DetectStreams, PrivateSubStreamsByTheirIds) {
  SPL::DetectStreams detector(Key(0xBD), SPL::ST_PrivateSubStreams);
  const Bytes ignored = {0x50, 1, 2, 3, 4, 5, 6, 7};
  detector.Push(ignored.data(), static_cast<uint32_t>(ignored.size()), 1);
  ASSERT_EQ(detector.GetSubStreams().count(0x50), 1u);
  EXPECT_EQ(detector.GetSubStreams().at(0x50)->GetKind(), SPL::DetectStreamsSub::None);
  EXPECT_FALSE(detector.Finish(0));
  const Bytes lpcm = {0xA1, 1, 0, 4, 0, 0x01, 0x80, 0x12, 0x34};
  detector.Push(lpcm.data(), static_cast<uint32_t>(lpcm.size()), 1);
  ASSERT_EQ(detector.GetSubStreams().count(0xA1), 1u);
  EXPECT_EQ(detector.GetSubStreams().at(0xA1)->GetDetected(), SPL::DetectStreamsSub::LPCM);
  EXPECT_EQ(detector.GetSubStreams().at(0xA1)->GetLpcmDetector().GetHeader().channels, 2u);
  EXPECT_EQ(detector.GetDetectedType(), SPL::ST_PrivateSubStreams);
  EXPECT_TRUE(detector.Finish(0));
  // A sub-stream in the AC-3 range without AC-3 in it keeps detection open
  // until it is finished.
  const Bytes dts = {0x88, 1, 0, 1, 0x7F, 0xFE, 0x80, 0x01};
  detector.Push(dts.data(), static_cast<uint32_t>(dts.size()), 1);
  EXPECT_FALSE(detector.Finish(0));
  EXPECT_EQ(detector.GetCurrentSubStreamId(), 0x88);
}

// The detecting stream pushes each payload it publishes once, and nothing
// of a packet fed again.
TEST(CommonStreamDetector, PushesEachPublishedPayloadOnce) {
  test_parsing::PsWriter writer;
  const Bytes frames = test_parsing::Mp2Frames(2);
  writer.Pes({0xC0, frames, 9000});
  SPL_PS::PSProgramStream program;
  SPL_PS::PSDetector detector(Key(0xC0), SPL::ST_MPEGAudio, &program);
  SPL_PS::PSPesPacket header;
  ASSERT_TRUE(header.Parse(writer.bytes.data(), static_cast<uint32_t>(writer.bytes.size()), 1));
  SPL::BaseEventParser<SPL_PS::PSPesPacket> event;
  event.Set(100, writer.bytes.data(), 1000, 0);
  event.SetHeader(&header);
  SPL::DataClaim claim;
  ASSERT_TRUE(detector.OnEvent(&event, &claim));
  EXPECT_EQ(detector.GetProbeBuffer().GetDataSize(), 1000u - 14u);
  ASSERT_TRUE(detector.OnData(1100, writer.bytes.data() + 1000,
                              static_cast<uint32_t>(writer.bytes.size() - 1000), &claim, 0));
  EXPECT_EQ(detector.GetProbeBuffer().GetDataSize(), frames.size());
  EXPECT_FALSE(detector.OnEvent(&event, &claim));
  EXPECT_EQ(detector.GetProbeBuffer().GetDataSize(), frames.size());
}

TEST(DetectPES, ProgramStreamsAndPesChains) {
  test_parsing::PsWriter writer;
  for (int i = 0; i < 5; ++i) {
    writer.Pack();
    writer.Pes({0xE0, Bytes(200, 0x40), std::nullopt});
    writer.Pes({0xC0, Bytes(100, 0x41), std::nullopt});
  }
  const auto size = static_cast<uint32_t>(writer.bytes.size());
  EXPECT_TRUE(SPL_PS::DetectPES::IsProgramStream(writer.bytes.data(), size));
  EXPECT_FALSE(SPL_PS::DetectPES::IsPesChain(writer.bytes.data(), size));

  test_parsing::PsWriter chain;
  for (int i = 0; i < 5; ++i) chain.Pes({0xE0, Bytes(200, 0x40), std::nullopt, i == 2});
  const auto chainSize = static_cast<uint32_t>(chain.bytes.size());
  EXPECT_TRUE(SPL_PS::DetectPES::IsPesChain(chain.bytes.data(), chainSize));
  EXPECT_FALSE(SPL_PS::DetectPES::IsPesChain(chain.bytes.data(), chainSize - 300));
  test_parsing::PsWriter padded;
  padded.Padding(20);
  padded.Put(chain.bytes);
  EXPECT_FALSE(
      SPL_PS::DetectPES::IsPesChain(padded.bytes.data(), static_cast<uint32_t>(padded.bytes.size())));
}

}  // namespace
