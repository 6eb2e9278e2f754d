// A program stream hands another one fresh typed streams for the streams it
// knows: the stream class follows the descriptor's class, and the new
// streams take the stream's packets without detecting again.
#include <gtest/gtest.h>

#include <functional>

#include "parsing/core/ps/ps_demuxer.h"
#include "parsing/elementary/aes3/aes3_headers.h"
#include "parsing/elementary/subpicture/subp_stream_descriptor.h"
#include "tests/parsing/support/demux_recorder.h"
#include "tests/parsing/support/es_fixtures.h"
#include "tests/parsing/support/ps_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

SPL::StreamKey Key(uint8_t streamId, uint8_t subStreamId = 0) {
  SPL::StreamKey key;
  key.Set(0, streamId, subStreamId, 0, 0);
  return key;
}

// Records every stream it is handed, null ones included.
class RecordingTarget : public SPL_PS::PSProgramStream {
 public:
  void AddElementaryStream(SPL_PS::PSPESStream* stream) override {
    added.push_back(stream);
    PSProgramStream::AddElementaryStream(stream);
  }
  std::vector<SPL_PS::PSPESStream*> added;
};

class OtherDescriptor : public SPL::BaseStreamDetector {};

template <typename Codec>
bool RunsCodec(SPL::BaseStream* stream) {
  return dynamic_cast<Codec*>(stream->GetCodecStream()) != nullptr;
}
bool Plain(SPL::BaseStream* stream) {
  return stream->GetCodecStream() == nullptr;
}

TEST(PSProgramStream, CreateTypedStreamsFollowsTheDescriptorClass) {
  struct Case {
    SPL::StreamKey key;
    SPL::BaseStreamDetector* descriptor;
    std::function<bool(SPL::BaseStream*)> expected;
  };
  const Case cases[] = {
      {Key(0xE0), new SPL_VES::VESStreamDetector, RunsCodec<SPL_VES::VESStream>},
      {Key(0xC0), new SPL_AES::AESStreamDescriptor, RunsCodec<SPL_AES::AESStream>},
      {Key(0xC1), new SPL_AAC::AACStreamDescriptor, RunsCodec<SPL_AAC::AACStream>},
      {Key(0xBD, 0x80), new SPL_AC3::AC3StreamDescriptor, RunsCodec<SPL_AC3::AC3Stream>},
      {Key(0xE1), new SPL_H264::H264StreamDescriptor, RunsCodec<SPL_H264::H264Stream>},
      {Key(0xE2), new SPL_MPEG4::MPEG4StreamDescriptor, RunsCodec<SPL_MPEG4::MPEG4Stream>},
      {Key(0xBD, 0xA0), new SPL_LPCM::LPCMStreamDescriptor, Plain},
      {Key(0xBD, 0x20), new SPL_SUBP::SUBPStreamDescriptor, Plain},
      {Key(0xC2), new SPL_AES3::AES3StreamDescriptor, Plain},
  };
  SPL_PS::PSProgramStream source;
  for (const Case& c : cases) {
    auto* stream = new SPL_PS::PSPESStream(c.key, c.descriptor);
    stream->SetStreamType(SPL::ST_MPEGAudio);
    source.AddElementaryStream(stream);
  }
  source.AddElementaryStream(new SPL_PS::PSPESStream(Key(0xBF), nullptr));
  source.AddElementaryStream(new SPL_PS::PSPESStream(Key(0xC3), new OtherDescriptor));

  RecordingTarget target;
  source.CreateTypedStreams(target);
  // Every stream with a descriptor, in key order; the other descriptor
  // gets null, the stream without one nothing.
  ASSERT_EQ(target.added.size(), std::size(cases) + 1);
  EXPECT_EQ(std::count(target.added.begin(), target.added.end(), nullptr), 1);
  ASSERT_EQ(target.GetStreams().size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << unsigned{c.key.streamId} << "/" << unsigned{c.key.subStreamId});
    const auto found = target.GetStreams().find(c.key);
    ASSERT_NE(found, target.GetStreams().end());
    SPL_PS::PSPESStream* typed = found->second;
    EXPECT_NE(typed, source.GetStreams().at(c.key));
    EXPECT_EQ(typed->GetDescriptor(), nullptr);
    EXPECT_EQ(typed->GetStreamType(), SPL::ST_MPEGAudio);
    EXPECT_TRUE(c.expected(typed));
  }
  target.Release();
  source.Release();
}

// The streams detected while demultiplexing one pass take a second pass of
// the same bytes directly: no detector, the same payloads.
TEST(PSProgramStream, TypedStreamsTakeTheStreamWithoutDetection) {
  test_parsing::PsWriter writer;
  const Bytes audio = test_parsing::Mp2Frames(20);
  const Bytes video = test_parsing::Mpeg1VideoSequence(3000);
  for (size_t i = 0; i < 4; ++i) {
    writer.Pack();
    writer.Pes({0xE0, Bytes(video.begin() + static_cast<long>(i * video.size() / 4),
                            video.begin() + static_cast<long>((i + 1) * video.size() / 4)),
                9000 * i});
    writer.Pes({0xC0, Bytes(audio.begin() + static_cast<long>(i * audio.size() / 4),
                            audio.begin() + static_cast<long>((i + 1) * audio.size() / 4)),
                9000 * i + 100});
  }
  test_parsing::DemuxRecorder first;
  SPL_PS::PSDemuxer demuxer(&first);
  demuxer.Push(writer.bytes.data(), static_cast<uint32_t>(writer.bytes.size()));
  demuxer.Finish();
  ASSERT_EQ(demuxer.GetProgramStream().GetStreams().size(), 2u);

  SPL_PS::PSDemuxProcessor processor;
  SPL_PS::PSProgramStream& second = processor.GetStream();
  demuxer.GetProgramStream().CreateTypedStreams(second);
  test_parsing::DemuxRecorder recorder;
  SPL_PS::PesPayloadRelay relay(&recorder);
  for (const auto& [key, stream] : second.GetStreams()) {
    recorder.OnStreamAdded(*stream);
    stream->AddListener(&relay);
  }
  processor.SetFlushing(SPL_PS::PSDemuxParser::kFlushLookAhead);
  second.SetEndOfStream(true);
  processor.ProcessBlock(0, writer.bytes.data(), static_cast<uint32_t>(writer.bytes.size()));
  EXPECT_FALSE(second.HasDetectors());
  ASSERT_EQ(recorder.streams.size(), 2u);
  EXPECT_EQ(recorder.streams[0x1E0].type, SPL::ST_MPEGVideo);
  EXPECT_EQ(recorder.streams[0x1C0].type, SPL::ST_MPEGAudio);
  EXPECT_EQ(recorder.streams[0x1E0].Payload(), video);
  EXPECT_EQ(recorder.streams[0x1C0].Payload(), audio);
  EXPECT_TRUE(recorder.streams[0x1C0].packets == first.streams[0x1C0].packets);
}


namespace false_syncs {

// Counts the frame headers that the typed MPEG audio stream reports.
class FrameCounter : public test_parsing::DemuxRecorder, private SPL::StreamStateListener {
 public:
  void OnStreamAdded(SPL_PS::PSPESStream& stream) override {
    DemuxRecorder::OnStreamAdded(stream);
    if (auto* codec = dynamic_cast<SPL::StreamStateHelper*>(stream.GetCodecStream())) codec->AddListener(this);
  }
  uint32_t frames = 0;

 private:
  void OnStateChanged(SPL::StreamStateHelper*) override { ++frames; }
};

// A sound stream cut inside a frame, then 1000 copies of the frames' own
// header 100 bytes apart, then the frames, in PES packets of 2000 bytes:
// a header is reported for each frame only, whether the next frame's
// header lies in the same packet or in the next, at every block size.
TEST(PSTypedStreams, MpegAudioReportsHeadersOnlyWhereFramesFollow) {
  constexpr int kFrames = 334;
  Bytes sound(300, 0x11);
  for (int i = 0; i < 1000; ++i) {
    sound.insert(sound.end(), {0xFF, 0xFD, 0xA4, 0x00});
    sound.insert(sound.end(), 96, 0x11);
  }
  const Bytes frames = test_parsing::Mp2Frames(kFrames);
  sound.insert(sound.end(), frames.begin(), frames.end());
  test_parsing::PsWriter writer;
  for (size_t at = 0; at < sound.size(); at += 2000) {
    writer.Pack();
    writer.Pes({0xC0, Bytes(sound.begin() + static_cast<long>(at),
                            sound.begin() + static_cast<long>(std::min(sound.size(), at + 2000))),
                std::nullopt, false, 0});
  }
  for (uint32_t blockSize : {187u, 2048u, 65536u}) {
    SCOPED_TRACE(blockSize);
    FrameCounter counter;
    SPL_PS::PSDemuxer demuxer(&counter);
    for (size_t at = 0; at < writer.bytes.size(); at += blockSize) {
      demuxer.Push(writer.bytes.data() + at,
                   static_cast<uint32_t>(std::min<size_t>(blockSize, writer.bytes.size() - at)));
    }
    demuxer.Finish();
    EXPECT_EQ(counter.streams[0x1C0].type, SPL::ST_MPEGAudio);
    EXPECT_EQ(counter.frames, static_cast<uint32_t>(kFrames));
    EXPECT_TRUE(counter.streams[0x1C0].Payload() == sound);
  }
}

}  // namespace false_syncs

}  // namespace
