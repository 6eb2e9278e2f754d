// DVD LPCM that ffmpeg muxes into VOB files: the header of every private
// stream 1 packet gives the channel count, sample rate and sample size that
// ffprobe reports, through the LPCM stream and its descriptor.
#include <gtest/gtest.h>

#include "parsing/elementary/lpcm/lpcm_stream.h"
#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/text.h"
#include "tests/parsing/support/pes_payloads.h"
#include "tests/parsing/support/position_recorder.h"

namespace {

using test_parsing::Text;

struct Case {
  int rate;
  const char* layout;
  const char* format;  // s16: 16 bits, s32: 24 bits
};

TEST(LpcmInVob, HeadersMatchFfprobe) {
  const std::string dir = test::scratch_dir();
  const Case cases[] = {{48000, "mono", "s16"}, {48000, "2.1", "s32"}, {48000, "5.0", "s16"},
                        {48000, "5.1", "s32"},  {48000, "7.1", "s16"}, {96000, "stereo", "s32"},
                        {96000, "quad", "s16"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.rate, " ", c.layout, " ", c.format));
    const std::string path = test_parsing::MakeClip(
        dir, Text(c.rate, "_", c.layout, c.format, ".vob"),
        Text("-f lavfi -i sine=frequency=440:sample_rate=", c.rate, ":duration=0.2 -af aformat=channel_layouts=",
             c.layout, " -c:a pcm_dvd -sample_fmt ", c.format, " -f vob"));
    ASSERT_FALSE(path.empty());
    const auto streams = test_parsing::Probe(path, "-show_entries stream=channels,sample_rate,bits_per_raw_sample");
    ASSERT_EQ(streams.size(), 1u);
    const auto payloads = test_parsing::ProgramStreamPayloads(test::read_file(path), 0xBD);
    ASSERT_GE(payloads.size(), 2u);

    SPL_LPCM::LPCMStream stream;
    test_parsing::PositionRecorder<SPL_LPCM::LPCMStream> positions;
    stream.AddListener(&positions);
    for (const auto& payload : payloads) {
      ASSERT_TRUE(SPL::IsLPCMSubStreamId(payload.bytes[0]));
      EXPECT_TRUE(stream.Process(payload.position, payload.bytes.data(),
                                 static_cast<uint32_t>(payload.bytes.size()), 1));
      const auto* header = SPL_LPCM::LPCMStream::HeaderOf<SPL_LPCM::LPCMHdr>(stream.GetCurrentEvent());
      ASSERT_NE(header, nullptr);
      EXPECT_EQ(Text(int{header->channels}), streams[0].Get("channels"));
      EXPECT_EQ(Text(header->sampleRate), streams[0].Get("sample_rate"));
      EXPECT_EQ(Text(header->bitsPerSample), streams[0].Get("bits_per_raw_sample"));
      // The first access unit lies inside the packet's audio.
      EXPECT_LE(header->firstAccessUnitPointer + 4u, payload.bytes.size());
    }
    EXPECT_EQ(positions.positions.size(), payloads.size());
    EXPECT_EQ(positions.positions[0], payloads[0].position);

    SPL_LPCM::LPCMStreamDescriptor descriptor;
    const auto& first = payloads[0].bytes;
    ASSERT_TRUE(descriptor.Detect(first.data() + 1, static_cast<uint32_t>(first.size() - 1)));
    EXPECT_EQ(Text(descriptor.GetHeader().sampleRate), streams[0].Get("sample_rate"));
  }
}

}  // namespace

// ffmpeg writes neither 20-bit samples nor the 44.1 and 32 kHz codes: the
// header byte of every packet is rewritten, and ffprobe reads the result.
TEST(LpcmInVob, RewrittenSampleSizeAndRateCodesMatchFfprobe) {
  const std::string dir = test::scratch_dir();
  const std::string path = test_parsing::MakeClip(
      dir, "s.vob", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.2 -ac 2 -c:a pcm_dvd -f vob");
  ASSERT_FALSE(path.empty());
  const auto original = test::read_file(path);
  const auto payloads = test_parsing::ProgramStreamPayloads(original, 0xBD);
  ASSERT_GE(payloads.size(), 2u);
  const std::pair<int, int> codes[] = {{1, 2}, {1, 3}, {2, 2}, {0, 3}};  // quantisation, rate code
  for (const auto& [quantisation, rateCode] : codes) {
    SCOPED_TRACE(Text(quantisation, " ", rateCode));
    auto bytes = original;
    // Sub-stream id, frame count, pointer, frame number: then this byte.
    for (const auto& payload : payloads) {
      uint8_t& layout = bytes[payload.position + 5];
      layout = static_cast<uint8_t>(quantisation << 6 | rateCode << 4 | (layout & 0x0F));
    }
    const std::string rewritten = Text(dir, "/", quantisation, rateCode, ".vob");
    test::write_file(rewritten, bytes);
    const auto streams = test_parsing::Probe(rewritten, "-show_entries stream=channels,sample_rate,bits_per_raw_sample");
    ASSERT_EQ(streams.size(), 1u);
    SPL_LPCM::LPCMHdr header;
    ASSERT_TRUE(header.Parse(&bytes[payloads[0].position + 1], SPL_LPCM::kLPCMHeaderSize));
    EXPECT_EQ(Text(int{header.channels}), streams[0].Get("channels"));
    EXPECT_EQ(Text(header.sampleRate), streams[0].Get("sample_rate"));
    EXPECT_EQ(Text(header.bitsPerSample), streams[0].Get("bits_per_raw_sample"));
  }
}
