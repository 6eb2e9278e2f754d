// MPEG audio and AAC ADTS frames cut from ffmpeg-made streams fed in random
// chunk sizes sit at the positions, with the sizes and durations, that
// ffprobe -show_packets reports; the detectors accept the streams.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "parsing/elementary/aac/aac_parser.h"
#include "parsing/elementary/mpeg_audio/aes_parser.h"
#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/text.h"

namespace {

using test_parsing::Text;

// Replays encoded clips through the MPEG audio and AAC parsers and compares the frames with
// ffprobe's packets. ComparePackets reads a clip once and sends it through CutInRandomChunks with
// several seeds; AudioFrameRecorder reduces both header types to AudioFrame, so one comparison
// serves both. The fixture supplies a scratch directory and builds the two-channel clips.
// Descriptors are tested on the whole file, apart from the parsers, and LATM clips go to the
// descriptor only.
struct AudioFrame {
  uint64_t position;
  uint32_t size;
  uint64_t duration;
};

template <typename Stream, typename Hdr>
class AudioFrameRecorder : public SPL::StreamStateListener {
 public:
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    const SPL::BaseEvent* event = static_cast<Stream*>(helper)->GetCurrentEvent();
    // Stream is a template parameter, so the word template is needed for the compiler to read what
    // follows HeaderOf as template arguments.
    const Hdr* header = Stream::template HeaderOf<Hdr>(event);
    frames.push_back({event->GetPosition(), FrameSize(*header), header->frameDuration});
  }
  std::vector<AudioFrame> frames;

 private:
  // The overload is picked by header type at compile time, as the two headers name their size
  // field differently. Another header type needs its own overload here.
  static uint32_t FrameSize(const SPL_AES::AESHdr& header) { return header.frameSize; }
  static uint32_t FrameSize(const SPL_AAC::AACHdr& header) { return header.aac_frame_length; }
};

template <typename Processor, typename Hdr>
std::vector<AudioFrame> CutInRandomChunks(const std::vector<uint8_t>& bytes, uint32_t seed) {
  Processor processor;
  // GetStream returns a reference, and the recorder needs the plain class behind it for its cast.
  AudioFrameRecorder<std::remove_reference_t<decltype(processor.GetStream())>, Hdr> recorder;
  processor.GetStream().AddListener(&recorder);
  std::mt19937 random(seed);
  for (size_t offset = 0; offset < bytes.size();) {
    // Chunks of 1 to 3000 bytes can split a frame or hold several: at 192 kbit/s and 48 kHz an MP2
    // frame is 576 bytes.
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(1 + random() % 3000, bytes.size() - offset));
    processor.Process(offset, bytes.data() + offset, size, 0);
    offset += size;
  }
  return recorder.frames;
}

template <typename Processor, typename Hdr>
void ComparePackets(const std::string& path) {
  // An ASSERT that fails here leaves only this function, and the calling test goes on to its
  // detector checks.
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  const auto packets = test_parsing::Probe(path, "-show_entries packet=pos,size,duration_time");
  ASSERT_GT(packets.size(), 10u);
  for (uint32_t seed : {1u, 2u, 3u}) {
    const auto frames = CutInRandomChunks<Processor, Hdr>(bytes, seed);
    ASSERT_EQ(frames.size(), packets.size()) << path;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(Text(frames[i].position), packets[i].Get("pos")) << i;
      EXPECT_EQ(Text(frames[i].size), packets[i].Get("size")) << i;
      // Durations are in 100 ns units, while ffprobe prints microseconds. For 1152 samples at 44.1
      // kHz, 0.0261224 meets 0.026122, well inside the tolerance.
      EXPECT_NEAR(frames[i].duration / 1e7, std::stod(packets[i].Get("duration_time")), 1.5e-6) << i;
    }
  }
}

class AudioFrames : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::scratch_dir(); }
  // The arguments follow -ac 2, so they act as output options, and each clip made here has two
  // channels.
  std::string Make(const std::string& name, int rate, const std::string& arguments) {
    return test_parsing::MakeClip(
        dir, name,
        Text("-f lavfi -i sine=frequency=440:sample_rate=", rate, ":duration=2 -ac 2 ", arguments));
  }
  void CheckMpegAudio(const std::string& path, uint32_t sampleRate) {
    ComparePackets<SPL_AES::AESParserProcessorInPlace, SPL_AES::AESHdr>(path);
    const auto bytes = test::read_file(path);
    SPL_AES::AESStreamDescriptor descriptor;
    EXPECT_TRUE(descriptor.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), 0));
    EXPECT_EQ(descriptor.GetHeader().sampleRate, sampleRate);
  }
  std::string dir;
};

TEST_F(AudioFrames, Mp2Mpeg1) {
  CheckMpegAudio(Make("a.mp2", 48000, "-c:a mp2 -b:a 192k"), 48000);
}
TEST_F(AudioFrames, Mp2Mpeg2) {
  CheckMpegAudio(Make("b.mp2", 24000, "-c:a mp2 -b:a 64k"), 24000);
}
TEST_F(AudioFrames, Mp3Mpeg1) {
  // The Xing header is shaped like an audio frame, which the parser could count but ffprobe does
  // not list. Without it and the ID3 tag, the file starts with real audio.
  CheckMpegAudio(Make("c.mp3", 44100, "-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0"), 44100);
}
TEST_F(AudioFrames, Mp3Mpeg2WithPadding) {
  // A frame here averages 72 * 56000 / 22050 = 182.9 bytes, so sizes of 182 and 183 mix.
  CheckMpegAudio(Make("d.mp3", 22050, "-c:a libmp3lame -b:a 56k -write_xing 0 -id3v2_version 0"), 22050);
}
TEST_F(AudioFrames, Mp3Mpeg25) {
  // MPEG-2.5 clears the last of the twelve sync bits, so a parser that wants all twelve set would
  // find nothing.
  CheckMpegAudio(Make("e.mp3", 11025, "-c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0"), 11025);
}

TEST_F(AudioFrames, AacAdts) {
  for (int rate : {48000, 44100, 22050}) {
    const std::string path = Make(Text("f", rate, ".aac"), rate, "-c:a aac -b:a 96k -f adts");
    // The ADTS frame length includes the header, as does the packet size ffprobe gives for a raw
    // .aac file, so the two compare directly.
    ComparePackets<SPL_AAC::AACParserProcessorInPlace, SPL_AAC::AACHdr>(path);
    const auto bytes = test::read_file(path);
    SPL_AAC::AACStreamDescriptor descriptor;
    EXPECT_TRUE(descriptor.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), 1));
    EXPECT_EQ(descriptor.GetHeader().sampleRate, static_cast<uint32_t>(rate));
    EXPECT_EQ(descriptor.GetHeader().channels, 2u);
  }
}

// Channel configuration 7 is eight channels: at this bit rate frames pass
// the 1536-byte limit that two channels would set.
TEST_F(AudioFrames, AacAdtsSevenPointOne) {
  // Make would add -ac 2, so MakeClip is called directly. The filter copies the single sine
  // channel to all eight, and its quotes keep the shell from reading the bars as pipes.
  const std::string path = test_parsing::MakeClip(
      dir, "h.aac",
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
      "-af 'channelmap=map=0|0|0|0|0|0|0|0:channel_layout=7.1' -c:a aac -b:a 512k -f adts");
  ComparePackets<SPL_AAC::AACParserProcessorInPlace, SPL_AAC::AACHdr>(path);
  const auto bytes = test::read_file(path);
  SPL_AAC::AACStreamDescriptor descriptor;
  ASSERT_TRUE(descriptor.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), 1));
  EXPECT_EQ(descriptor.GetHeader().channel_configuration, 7u);
  const auto streams = test_parsing::Probe(path, "-show_entries stream=channels");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(Text(descriptor.GetHeader().channels), streams[0].Get("channels"));
  // At the nominal rate a frame averages 64000 * 1024 / 48000 = 1365 bytes, below the limit. The
  // test proves its point only if some frame is larger, so the longest is checked.
  uint32_t longest = 0;
  for (const auto& packet : test_parsing::Probe(path, "-show_entries packet=size")) {
    longest = std::max<uint32_t>(longest, static_cast<uint32_t>(std::stoul(packet.Get("size"))));
  }
  EXPECT_GT(longest, 1536u);
}

TEST_F(AudioFrames, AacLatmConfigMatchesFfprobe) {
  for (int channels : {1, 2, 6}) {
    const std::string path =
        test_parsing::MakeClip(dir, Text("g", channels, ".latm"),
                               Text("-f lavfi -i sine=frequency=440:sample_rate=32000:duration=1 -ac ",
                                    channels, " -c:a aac -f latm"));
    ASSERT_FALSE(path.empty());
    const auto bytes = test::read_file(path);
    SPL_AAC::AACStreamDescriptor descriptor;
    ASSERT_TRUE(descriptor.DetectLATM(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_TRUE(descriptor.IsLATM());
    const auto streams = test_parsing::Probe(path, "-show_entries stream=sample_rate,channels");
    ASSERT_EQ(streams.size(), 1u);
    const SPL_AAC::AACAudioSpecificConfig& config = descriptor.GetMuxConfig().streams[0].config;
    EXPECT_EQ(Text(config.samplingFrequency), streams[0].Get("sample_rate"));
    // The configuration is a code, not a count. The two agree for 1, 2 and 6 but not for 7, hence
    // the conversion.
    EXPECT_EQ(Text(SPL_AAC::ChannelCount(config.channelConfiguration)), streams[0].Get("channels"));
    EXPECT_GT(descriptor.GetHeaderSize(), 0u);
    EXPECT_LE(descriptor.GetHeaderSize(), bytes.size());
    // The same descriptor has just accepted these bytes as LATM; the ADTS check must still refuse
    // them, whatever the earlier result left behind.
    EXPECT_FALSE(descriptor.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), 1));
  }
}

}  // namespace
