// ISO/IEC 14496 content in transport streams, which ffmpeg does not write:
// an initial object descriptor in the PMT, object descriptors in a 14496
// section, and an H.264 stream whose PES packets carry SL packets.
#include <gtest/gtest.h>

#include "parsing/core/ps/ps_pes_stream_sl.h"
#include "parsing/core/ts/ts_demuxer.h"
#include "parsing/elementary/aac/aac_parser.h"
#include "parsing/elementary/h264/h264_parser.h"
#include "parsing/elementary/mpeg4/mpeg4_descriptors.h"
#include "tests/parsing/ts/ts_recorder.h"
#include "tests/parsing/ts/ts_writer.h"

namespace {

using namespace test_parsing;
using namespace SPL_MPEG4;

template <typename D>
Bytes Written(const D& descriptor) {
  Bytes out(4096);
  SPL::BitstreamWriter writer(out.data(), static_cast<uint32_t>(out.size()));
  EXPECT_TRUE(descriptor.Write(writer));
  out.resize(writer.GetPosition());
  return out;
}

// SL headers of one bit (access unit start), or with a 33-bit CTS too.
MPEG4DescriptorSLConfig SLConfig(bool timeStamps) {
  MPEG4DescriptorSLConfig config;
  config.useAccessUnitStartFlag = 1;
  config.useTimeStampsFlag = timeStamps ? 1 : 0;
  config.timeStampResolution = 90000;
  config.timeStampLength = timeStamps ? 33 : 0;
  config.valid = 1;
  return config;
}

MPEG4DescriptorES ESDescriptor(uint16_t id, uint8_t streamType, uint8_t objectType, bool timeStamps) {
  MPEG4DescriptorES es;
  es.ES_ID = id;
  es.decoderConfig.streamType = streamType;
  es.decoderConfig.objectTypeIndication = objectType;
  es.decoderConfig.valid = 1;
  es.slConfig = SLConfig(timeStamps);
  es.valid = 1;
  return es;
}

// The SPS and PPS of an x264 stream, in the decoder configuration.
MPEG4DescriptorES AVCDescriptor(uint16_t id) {
  MPEG4DescriptorES es = ESDescriptor(id, 4, 0x21, true);
  const Bytes sps{0x67, 0x64, 0x00, 0x15, 0xAC, 0xD9, 0x41, 0x41, 0x0F, 0xCB, 0x80, 0x88, 0x00,
                  0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x01, 0x93, 0x02, 0x00, 0x04, 0x93,
                  0xE0, 0x00, 0xF4, 0x25, 0x36, 0x18, 0x07, 0xC5, 0x0A, 0x65, 0x80};
  const Bytes pps{0x68, 0xFB, 0xAC, 0xB2, 0x2C};
  MPEG4ConfigAVCSpecific& avc = es.decoderConfig.decoderSpecificInfo.avcConfig;
  avc.configurationVersion = 1;
  avc.AVCProfileIndication = 0x64;
  avc.AVCLevelIndication = 0x15;
  avc.lengthSizeMinusOne = 3;
  avc.numOfSequenceParameterSets = 1;
  avc.sequenceParameterSets[0].length = static_cast<uint32_t>(sps.size());
  std::copy(sps.begin(), sps.end(), avc.sequenceParameterSets[0].data.begin());
  avc.numOfPictureParameterSets = 1;
  avc.pictureParameterSets[0].length = static_cast<uint32_t>(pps.size());
  std::copy(pps.begin(), pps.end(), avc.pictureParameterSets[0].data.begin());
  avc.valid = 1;
  es.decoderConfig.decoderSpecificInfo.valid = 1;
  return es;
}

// The IOD descriptor (tag 0x1D) naming the object descriptor stream.
Bytes IOD(uint16_t odStreamId) {
  MPEG4DescriptorIOD iod;
  iod.Scope_of_IOD_label = 0x10;
  iod.IOD_label = 1;
  iod.ObjectDescriptorID = 1;
  iod.esDescriptors.push_back(ESDescriptor(odStreamId, 1, 1, false));
  return Written(iod);
}

// A 14496 section: an SL header (access unit start) and an
// ObjectDescriptorUpdate with one object descriptor.
Bytes ODSection(const MPEG4DescriptorES& es) {
  MPEG4DescriptorOD od;
  od.ObjectDescriptorID = 2;
  od.esDescriptors.push_back(es);
  const Bytes ods = Written(od);
  return Section(5, 1, Join({{0x80, 0x01, static_cast<uint8_t>(ods.size())}, ods}));
}

// A PES packet holding an SL packet with a CTS.
Bytes SLPes(uint64_t cts, const Bytes& payload) {
  Bytes header(5);
  SPL::BitstreamWriter writer(header.data(), 5);
  writer.WriteBits(1, 1);  // access unit start
  writer.WriteBits(0, 1);  // no DTS
  writer.WriteBits(1, 1);  // CTS
  writer.WriteBits(cts, 33);
  writer.WriteBits(0, 4);
  return Join({Pes(0xFA, static_cast<uint16_t>(5 + payload.size())), header, payload});
}

const Bytes kAccessUnit1 = Join({{0, 0, 0, 8, 0x65, 0x88, 0x84, 0x00, 0x10, 0x20, 0x30, 0x40}, Bytes(60, 0x5A)});
const Bytes kAccessUnit2 = Join({{0, 0, 0, 6, 0x41, 0x9A, 0x02, 0x04, 0x06, 0x08}, Bytes(200, 0xA5)});

struct Layout {
  Bytes programInfo = IOD(1);
  Bytes sectionInfo{0x1E, 2, 0, 1};  // ES_info of the section PID
  Bytes videoInfo{0x1E, 2, 0, 2};    // ES_info of the video PID
  MPEG4DescriptorES video = AVCDescriptor(2);
  bool dropSectionEntry = false;  // a second PMT no longer lists the section PID
};

Bytes SLStream(const Layout& layout) {
  const Bytes pat = Packet(0, true, 0, WithPointer(PAT(1, 0x100)));
  const Bytes entries = Join({PMTEntry(0x13, 0x101, layout.sectionInfo), PMTEntry(0x12, 0x102, layout.videoInfo)});
  Bytes stream = Stream({pat, Packet(0x100, true, 0, WithPointer(PMT(1, entries, layout.programInfo)))});
  if (layout.dropSectionEntry) {
    stream = Join({stream, Packet(0x100, true, 1, WithPointer(PMT(1, PMTEntry(0x12, 0x102, layout.videoInfo),
                                                                    layout.programInfo)))});
  }
  const Bytes second = SLPes(903600, kAccessUnit2);
  return Join({stream, Packet(0x101, true, 0, WithPointer(ODSection(layout.video))),
               Packet(0x102, true, 0, SLPes(900000, kAccessUnit1), true),
               Packet(0x102, true, 1, Bytes(second.begin(), second.begin() + 100), true),
               Packet(0x102, false, 2, Bytes(second.begin() + 100, second.end()), true)});
}

class SLRecorder : public TSRecorder {
 public:
  void OnPayload(const SPL_TS::TSPayload& payload) override {
    TSRecorder::OnPayload(payload);
    if (payload.packetStart) cts.push_back(payload.cts);
  }
  std::vector<int64_t> cts;
};

TEST(TSStreamPIDSL, H264InSLPacketsReachesItsTypedStream) {
  for (uint32_t block : {1u, 188u, 5000u}) {
    SCOPED_TRACE(block);
    SLRecorder recorder;
    bool parameterSets = false;
    DemuxTS(SLStream(Layout{}), block, 0, &recorder, [&](const SPL_TS::TSDemuxer& demuxer) {
      const SPL_TS::TSTransportStream& transport = demuxer.GetTransportStream();
      EXPECT_EQ(transport.GetPIDStates().at(0x101).kind, SPL_TS::PIDKind14496);
      ASSERT_NE(transport.GetSection14496().FindESDescriptor(2), nullptr);
      SPL_TS::TSStreamPIDBase* pid = transport.FindPIDStream(0x102);
      ASSERT_NE(pid, nullptr);
      EXPECT_EQ(pid->streamType, 0x1B);
      ASSERT_EQ(pid->GetProgram().GetStreams().size(), 1u);
      using SLStream = SPL::BaseStreamTemplate<SPL_H264::H264ParserProcessorNALU, SPL_PS::PSPESStreamSL>;
      auto* stream = dynamic_cast<SLStream*>(pid->GetProgram().GetStreams().begin()->second);
      ASSERT_NE(stream, nullptr);
      parameterSets = stream->GetProcessor()->GetConsumer().GetSeqParSet().IsValid() &&
                      stream->GetProcessor()->GetConsumer().GetPictParSet().IsValid();
    });
    EXPECT_TRUE(parameterSets);
    ASSERT_EQ(recorder.pids.count(0x102), 1u);
    const TSRecordedPID& video = recorder.pids.at(0x102);
    EXPECT_EQ(video.kind, SPL::ST_H264);
    EXPECT_EQ(video.bytes, Join({kAccessUnit1, kAccessUnit2}));
    // 90 kHz to 100 ns.
    EXPECT_EQ(recorder.cts, (std::vector<int64_t>{100000000, 100400000}));
  }
}

// An audio ES descriptor gives an AAC SL stream; a visual one that is not
// AVC gives none.
TEST(TSStreamPIDSL, StreamFollowsTheESDescriptor) {
  Layout audio, visual;
  audio.video = ESDescriptor(2, 5, 0x40, true);
  visual.video = ESDescriptor(2, 4, 0x20, true);
  SLRecorder audioRecorder, visualRecorder;
  DemuxTS(SLStream(audio), 188, 0, &audioRecorder, [](const SPL_TS::TSDemuxer& demuxer) {
    SPL_TS::TSStreamPIDBase* pid = demuxer.GetTransportStream().FindPIDStream(0x102);
    ASSERT_NE(pid, nullptr);
    EXPECT_EQ(pid->streamType, 0x0F);
    ASSERT_EQ(pid->GetProgram().GetStreams().size(), 1u);
    using AACSLStream = SPL::BaseStreamTemplate<SPL_AAC::AACParserProcessorInPlace, SPL_PS::PSPESStreamSL>;
    EXPECT_NE(dynamic_cast<AACSLStream*>(pid->GetProgram().GetStreams().begin()->second), nullptr);
  });
  ASSERT_EQ(audioRecorder.pids.count(0x102), 1u);
  EXPECT_EQ(audioRecorder.pids.at(0x102).bytes, Join({kAccessUnit1, kAccessUnit2}));
  EXPECT_EQ(audioRecorder.cts, (std::vector<int64_t>{100000000, 100400000}));
  DemuxTS(SLStream(visual), 188, 0, &visualRecorder, [](const SPL_TS::TSDemuxer& demuxer) {
    SPL_TS::TSStreamPIDBase* pid = demuxer.GetTransportStream().FindPIDStream(0x102);
    ASSERT_NE(pid, nullptr);
    EXPECT_EQ(pid->streamType, 0x1B);
    EXPECT_TRUE(pid->GetProgram().GetStreams().empty());
  });
  EXPECT_TRUE(visualRecorder.pids.empty());
}

// Without every link from the PMT to the ES descriptor, the streams are
// left alone: no stream, no crash, the other packets handled as usual.
TEST(TSStreamPIDSL, MissingLinksGiveNoStream) {
  struct Case {
    const char* name;
    Layout layout;
    bool objectDescriptors;  // the section was still read
  };
  Layout noIOD, noSectionSL, otherODStream, unknownVideoId, noEntry;
  noIOD.programInfo = {};
  noSectionSL.sectionInfo = {0x0A, 4, 'e', 'n', 'g', 0};
  otherODStream.programInfo = IOD(7);
  unknownVideoId.videoInfo = {0x1E, 2, 0, 3};
  noEntry.dropSectionEntry = true;
  const Case cases[] = {{"no IOD", noIOD, false},
                        {"section PID without SL descriptor", noSectionSL, false},
                        {"IOD names another ES_ID", otherODStream, false},
                        {"video ES_ID not among the object descriptors", unknownVideoId, true},
                        {"section PID no longer listed", noEntry, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SLRecorder recorder;
    DemuxTS(SLStream(c.layout), 188, 0, &recorder, [&](const SPL_TS::TSDemuxer& demuxer) {
      const SPL_TS::TSTransportStream& transport = demuxer.GetTransportStream();
      EXPECT_EQ(transport.GetSection14496().objectDescriptors.empty(), !c.objectDescriptors);
      EXPECT_EQ(transport.FindPIDStream(0x102), nullptr);
    });
    EXPECT_TRUE(recorder.pids.empty());
  }
}

TEST(TSSection14496, StaysInsideTheSectionLessItsCRC) {
  const MPEG4DescriptorSLConfig config = SLConfig(true);
  // A CTS header needs 5 bytes: the section holds 2 and its CRC.
  const Bytes shortSection = Section(5, 1, {0xA0, 0x00});
  SPL_TS::TSSection14496 section;
  EXPECT_FALSE(section.Parse(shortSection.data(), static_cast<uint32_t>(shortSection.size()), config));
  // An update whose length runs into the CRC reads only up to it.
  const Bytes update = Section(5, 1, {0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF});
  EXPECT_TRUE(section.Parse(update.data(), static_cast<uint32_t>(update.size()), config));
  EXPECT_TRUE(section.objectDescriptors.empty());
  // Another table is no 14496 section.
  const Bytes other = Section(2, 1, {0x80, 0x00});
  EXPECT_FALSE(section.Parse(other.data(), static_cast<uint32_t>(other.size()), SLConfig(false)));
}

}  // namespace
