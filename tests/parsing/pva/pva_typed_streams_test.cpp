// A PVA stream hands another one fresh typed streams for the streams it
// knows: MPEG video and MPEG audio run their codec, and the new streams
// take the stream's packets without detecting again.
#include <gtest/gtest.h>

#include <functional>

#include "parsing/core/pva/pva_stream.h"
#include "parsing/elementary/h264/h264_stream_descriptor.h"
#include "parsing/elementary/mpeg_audio/aes_parser.h"
#include "parsing/elementary/mpeg_video/ves_stream_detector.h"
#include "tests/parsing/support/demux_recorder.h"
#include "tests/parsing/support/es_fixtures.h"
#include "tests/parsing/support/pva_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

SPL::StreamKey PvaKey(uint8_t streamId) {
  SPL::StreamKey key;
  key.Set(0, streamId, 0, 0, 0);
  return key;
}

// Records every stream it is handed, null ones included.
class PvaRecordingTarget : public SPL_PVA::PVAStream {
 public:
  void AddElementaryStream(SPL_PVA::PVAEStream* stream) override {
    added.push_back(stream);
    PVAStream::AddElementaryStream(stream);
  }
  std::vector<SPL_PVA::PVAEStream*> added;
};

class PvaOtherDescriptor : public SPL::BaseStreamDetector {};

template <typename Codec>
bool PvaRunsCodec(SPL::BaseStream* stream) {
  return dynamic_cast<Codec*>(stream->GetCodecStream()) != nullptr;
}

TEST(PVAStream, CreateTypedStreamsFollowsTheDescriptorClass) {
  SPL_PVA::PVAStream source;
  source.AddElementaryStream(new SPL_PVA::PVAEStream(PvaKey(1), new SPL_VES::VESStreamDetector));
  source.AddElementaryStream(new SPL_PVA::PVAEStream(PvaKey(2), new SPL_AES::AESStreamDescriptor));
  source.AddElementaryStream(new SPL_PVA::PVAEStream(PvaKey(3), new SPL_H264::H264StreamDescriptor));
  source.AddElementaryStream(new SPL_PVA::PVAEStream(PvaKey(4), nullptr));
  source.AddElementaryStream(new SPL_PVA::PVAEStream(PvaKey(5), new PvaOtherDescriptor));
  for (const auto& [key, stream] : source.GetStreams()) stream->SetStreamType(SPL::ST_MPEGAudio);

  PvaRecordingTarget target;
  source.CreateTypedStreams(target);
  // Every stream with a descriptor, in key order: video and audio typed,
  // the other kinds null, the stream without a descriptor nothing.
  ASSERT_EQ(target.added.size(), 4u);
  EXPECT_EQ(target.added[2], nullptr);
  EXPECT_EQ(target.added[3], nullptr);
  ASSERT_EQ(target.GetStreams().size(), 2u);
  const struct {
    uint8_t id;
    std::function<bool(SPL::BaseStream*)> runs;
  } expected[] = {{1, PvaRunsCodec<SPL_VES::VESStream>}, {2, PvaRunsCodec<SPL_AES::AESStream>}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    SPL_PVA::PVAEStream* typed = target.added[i];
    ASSERT_NE(typed, nullptr) << i;
    EXPECT_EQ(typed->GetKey()->streamId, expected[i].id);
    EXPECT_EQ(target.GetStreams().at(PvaKey(expected[i].id)), typed);
    EXPECT_NE(typed, source.GetStreams().at(PvaKey(expected[i].id)));
    EXPECT_EQ(typed->GetDescriptor(), nullptr);
    EXPECT_EQ(typed->GetStreamType(), SPL::ST_MPEGAudio);
    EXPECT_TRUE(expected[i].runs(typed)) << i;
  }
  target.Release();
  source.Release();
}

// The streams detected while demultiplexing one pass take a second pass of
// the same bytes directly: no detector, the same payloads and time stamps.
TEST(PVAStream, TypedStreamsTakeTheStreamWithoutDetection) {
  const Bytes audio = test_parsing::Mp2Frames(20);
  const Bytes video = test_parsing::Mpeg1VideoSequence(3000);
  std::vector<test_parsing::PvaPacket> written;
  const Bytes pva = test_parsing::WritePva(video, audio, 700, 300, &written);
  test_parsing::DemuxRecorder first;
  SPL_PVA::PVADemuxer demuxer(&first);
  demuxer.Push(pva.data(), static_cast<uint32_t>(pva.size()));
  demuxer.Finish();
  ASSERT_EQ(demuxer.GetContainer().GetStreams().size(), 2u);

  SPL::PacketDemuxProcessor<SPL_PVA::PVAParser, SPL_PVA::PVAParserConsumer, SPL_PVA::PVAStream> processor;
  SPL_PVA::PVAStream& second = processor.GetStream();
  demuxer.GetContainer().CreateTypedStreams(second);
  test_parsing::DemuxRecorder recorder;
  SPL_PS::PesPayloadRelay relay(&recorder);
  for (const auto& [key, stream] : second.GetStreams()) {
    recorder.OnStreamAdded(*stream);
    stream->AddListener(&relay);
  }
  processor.SetFlushing(SPL_PVA::PVADemuxer::kFlushLookAhead);
  second.SetEndOfStream(true);
  processor.ProcessBlock(0, pva.data(), static_cast<uint32_t>(pva.size()));
  EXPECT_FALSE(second.HasDetectors());
  ASSERT_EQ(recorder.streams.size(), 2u);
  EXPECT_EQ(recorder.streams[0x101].type, SPL::ST_MPEGVideo);
  EXPECT_EQ(recorder.streams[0x102].type, SPL::ST_MPEGAudio);
  EXPECT_TRUE(recorder.streams[0x101].Payload() == video);
  EXPECT_TRUE(recorder.streams[0x102].Payload() == audio);
  EXPECT_TRUE(recorder.streams[0x101].packets == first.streams[0x101].packets);
  EXPECT_TRUE(recorder.streams[0x102].packets == first.streams[0x102].packets);
}

}  // namespace
