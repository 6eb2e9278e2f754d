// WAVE files made by ffmpeg: plain PCM, extensible (24-bit) and ADPCM with a
// fact chunk are read with the layout ffprobe reports and the data chunk's
// size field where it stands; a file with a chunk before "data" is refused.
#include <gtest/gtest.h>

#include "parsing/core/wave.h"
#include "tests/common/test_support.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/text.h"

namespace {

using test_parsing::Text;

uint32_t ReadLE32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 | uint32_t{bytes[at + 3]} << 24;
}

struct Case {
  const char* arguments;
  uint32_t formatTag, dataSizeOffset, containerBits;
};

TEST(WaveFiles, ReadAsFfprobeSees) {
  const std::string dir = test::scratch_dir();
  const Case cases[] = {
      {"-ac 2 -c:a pcm_s16le", 1, 40, 16},
      {"-ac 1 -c:a pcm_u8", 1, 40, 8},
      {"-ac 2 -c:a pcm_s24le", 0xFFFE, 64, 24},
      {"-ac 6 -c:a pcm_s16le", 0xFFFE, 64, 16},
      {"-ac 2 -c:a pcm_f32le", 0xFFFE, 76, 32},  // extensible with a fact chunk
      {"-ac 2 -c:a adpcm_ms", 2, 86, 8},
      {"-ac 1 -c:a adpcm_ima_wav", 0x11, 56, 8},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.arguments);
    const std::string path = test_parsing::MakeClip(
        dir, Text(i, ".wav"), Text("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.2 ", c.arguments));
    ASSERT_FALSE(path.empty());
    const auto bytes = test::read_file(path);
    const auto streams = test_parsing::Probe(path, "-show_entries stream=channels,sample_rate,bits_per_sample");
    ASSERT_EQ(streams.size(), 1u);
    SPL_Wave::WaveHdr header;
    ASSERT_TRUE(header.Parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(header.formatTag, c.formatTag);
    EXPECT_EQ(header.dataSizeOffset, c.dataSizeOffset);
    EXPECT_EQ(header.containerBits, c.containerBits);
    EXPECT_EQ(Text(header.channels), streams[0].Get("channels"));
    EXPECT_EQ(Text(header.sampleRate), streams[0].Get("sample_rate"));
    EXPECT_EQ(Text(header.bitsPerSample), streams[0].Get("bits_per_sample"));
    // The RIFF size counts from byte 8; the field keeps 8 less.
    EXPECT_EQ(header.riffSize + 16, bytes.size());
    // The data chunk runs to the end of the file.
    EXPECT_EQ(ReadLE32(bytes, header.dataSizeOffset) + header.dataSizeOffset + 4, bytes.size());
    SPL_Wave::WaveStreamDetector detector;
    EXPECT_TRUE(detector.Detect(bytes.data(), static_cast<uint32_t>(bytes.size())));
  }
}

TEST(WaveFiles, AChunkBeforeDataIsRefused) {
  const std::string path = test_parsing::MakeClip(
      test::scratch_dir(), "t.wav",
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.2 -ac 2 -c:a pcm_s16le -metadata title=x");
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  SPL_Wave::WaveHdr header;
  EXPECT_FALSE(header.Parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
  const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 200);
  EXPECT_FALSE(header.Parse(head.data(), static_cast<uint32_t>(head.size())));
}

}  // namespace
