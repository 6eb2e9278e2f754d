// PVA streams written from ffmpeg-made MPEG-2 video and MP2: ffmpeg's own
// PVA reader takes both streams out byte for byte (which proves the
// writer), and so does the PVA demultiplexer, with every packet's PTS, for
// any block size.
#include <gtest/gtest.h>

#include "parsing/core/pva/pva_stream.h"
#include "tests/interop/parsing/container_demux_check.h"
#include "tests/parsing/support/pva_writer.h"

namespace {

using test_parsing::Text;

class PvaStream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    dir = test::scratch_dir();
  }
  std::vector<uint8_t> Make(const std::string& name, const std::string& arguments) {
    const std::string path = test_parsing::MakeClip(dir, name, arguments);
    EXPECT_FALSE(path.empty());
    return test::read_file(path);
  }
  std::string dir;
};

TEST_F(PvaStream, VideoAndSoundAsFfmpegReadsThem) {
  const auto video =
      Make("v.m2v", "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 -c:v mpeg2video -b:v 2M -f mpeg2video");
  const auto audio = Make("a.mp2", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:a mp2 -f mp2");
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  // Audio pieces shorter than a frame, video pieces up to the largest
  // payload ffmpeg takes.
  for (const auto& [videoPiece, audioPiece] : {std::pair{6000u, 500u}, std::pair{1500u, 2000u}}) {
    SCOPED_TRACE(Text(videoPiece, "/", audioPiece));
    std::vector<test_parsing::PvaPacket> written;
    const auto pva = test_parsing::WritePva(video, audio, videoPiece, audioPiece, &written);
    const std::string path = Text(dir, "/s", videoPiece, ".pva");
    test::write_file(path, pva);
    const std::vector<test_parsing::ExpectedStream> streams_of_file = {
        {0x101, "v:0", SPL::ST_MPEGVideo, "mpeg2video"}, {0x102, "a:0", SPL::ST_MPEGAudio, "mp2"}};
    auto copies = test_parsing::StreamCopies(dir, path, streams_of_file);
    EXPECT_TRUE(copies["v:0"] == video);
    EXPECT_TRUE(copies["a:0"] == audio);

    const auto streams =
        test_parsing::CheckAgainstFfmpeg<SPL_PVA::PVADemuxer>(dir, path, streams_of_file, false);
    // Every packet with its PTS: the video one from the 12-byte header, the
    // audio one from the PES header inside the payload.
    std::map<uint32_t, std::vector<test_parsing::RecordedPacket>> expected;
    for (const auto& packet : written) {
      expected[0x100u | packet.streamId].push_back({0, packet.hasPts, packet.hasPts ? packet.pts : 0, packet.payload});
    }
    for (const auto& [id, packets] : expected) {
      const auto& recorded = streams.at(id).packets;
      ASSERT_EQ(recorded.size(), packets.size()) << id;
      for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(recorded[i].hasPts, packets[i].hasPts) << id << " " << i;
        EXPECT_EQ(recorded[i].pts, packets[i].pts) << id << " " << i;
        EXPECT_TRUE(recorded[i].payload == packets[i].payload) << id << " " << i;
      }
    }
    SPL_PVA::PVAStreamDescriptor descriptor;
    EXPECT_TRUE(descriptor.Detect(pva.data(), static_cast<uint32_t>(pva.size())));
  }
}

}  // namespace
