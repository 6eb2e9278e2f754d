// ffmpeg-made WAV files read as headered AES3 audio: every channel's samples
// equal ffmpeg's own extraction of that channel, frame by frame in the cadence
// of the video rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/wav_aes3_bufstream.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Corpus {
  std::string name;
  uint32_t channels;
  uint32_t bytes_per_sample;
};

// The code counts from 1, so code - 1 is the row of kSamplesPerVideoFrame and the value stored in
// the header.
struct Rate {
  uint8_t code;
  const char* label;
};

// Builds 16 names, from plain_16bit_1ch to ext_24bit_8ch; each must exist in the corpus under
// wav/.
std::vector<Corpus> corpus_files() {
  std::vector<Corpus> files;
  for (const char* kind : {"plain", "ext"})
    for (uint32_t bits : {16u, 24u})
      for (uint32_t channels : {1u, 2u, 4u, 8u})
        files.push_back(
            {std::string(kind) + "_" + std::to_string(bits) + "bit_" + std::to_string(channels) + "ch",
             channels, bits / 8});
  return files;
}

class WavAgainstFfmpeg : public ::testing::TestWithParam<Corpus> {};

// The references are extracted once, then the file is opened anew for each rate. The rate changes
// only how the samples are cut into frames, so the joined blocks must equal the same reference
// both times.
TEST_P(WavAgainstFfmpeg, ChannelsMatchInBothCadences) {
  const Corpus& c = GetParam();
  std::string wav = test::corpus_path("wav/" + c.name + ".wav");
  // ffmpeg takes each channel alone, all in one run.
  test::FfmpegBatch ffmpeg;
  const std::vector<std::string> files =
      ffmpeg.channels(ffmpeg.input(wav), static_cast<int>(c.channels), static_cast<int>(c.bytes_per_sample),
                      test::scratch_dir());
  ffmpeg.run();
  std::vector<Bytes> reference;
  for (const std::string& file : files) reference.push_back(test::read_file(file));
  // An empty reference would match anything in the comparison below.
  ASSERT_FALSE(reference[0].empty());

  for (Rate rate : {Rate{4, "29.97"}, Rate{3, "25"}}) {
    SCOPED_TRACE(rate.label);
    const uint8_t mode_and_rate[2] = {kWavPackingPlanar, rate.code};
    uint16_t packed;
    std::memcpy(&packed, mode_and_rate, sizeof(packed));
    bufstream* bs = wav_aes3_bufstream_open(wav.c_str(), 0x40000, &packed);
    ASSERT_NE(bs, nullptr);

    uint8_t* header = bs->request(bs, 8);
    ASSERT_NE(header, nullptr);
    uint8_t size_code = c.bytes_per_sample == 2 ? 0 : 2;
    // For 24-bit stereo at code 4 the sixth byte is (3 << 5) | (2 << 3) | 1 = 0x71.
    EXPECT_EQ(
        Bytes(header, header + 8),
        (Bytes{'A', 'E', 'S', '3', 12,
               static_cast<uint8_t>(((rate.code - 1) << 5) | (size_code << 3) | (c.channels - 1)), 0, 0}));
    bs->confirm(bs, 8);

    std::vector<Bytes> channels(c.channels);
    std::vector<uint32_t> frame_samples;
    while (true) {
      uint32_t frame = wav_aes3_frame_bytes(bs);
      uint8_t* p = bs->request(bs, frame);
      // A null pointer marks the end of the sound and is the only way out of the loop.
      if (p == nullptr) break;
      uint32_t block = frame / c.channels;
      for (uint32_t k = 0; k < c.channels; ++k)
        channels[k].insert(channels[k].end(), p + k * block, p + (k + 1) * block);
      frame_samples.push_back(block / c.bytes_per_sample);
      bs->confirm(bs, frame);
    }
    // Checks that the loop did not stop with bytes still unread.
    EXPECT_EQ(bs->available(bs), 0u);
    bufstream_close(&bs, 0);

    // The cadence repeats every five frames, so frame 7 is checked against entry 2.
    for (size_t f = 0; f < frame_samples.size(); ++f)
      EXPECT_EQ(frame_samples[f], kSamplesPerVideoFrame[rate.code - 1][f % 5]) << "frame " << f;
    for (uint32_t k = 0; k < c.channels; ++k) {
      const Bytes& ours = channels[k];
      const Bytes& theirs = reference[k];
      ASSERT_GE(ours.size(), theirs.size());
      // The padding may be at most one frame's block: 3840 bytes for 16-bit samples at 25 per
      // second.
      ASSERT_LT(ours.size() - theirs.size(), frame_samples.back() * c.bytes_per_sample + 1u);
      EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.begin())) << "channel " << k;
      EXPECT_TRUE(std::all_of(ours.begin() + theirs.size(), ours.end(), [](uint8_t b) { return b == 0; }))
          << "the last frame is completed with silence";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, WavAgainstFfmpeg, ::testing::ValuesIn(corpus_files()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
