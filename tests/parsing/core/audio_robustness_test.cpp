// Random blocks with the audio readers' sync words and magics planted, so
// their parses get past the first checks, through every audio probe.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/parsing/support/probe_audio.h"

namespace {

// Feeds the audio probes and detectors input they must survive: random bytes with header patterns
// written over them, then null blocks that claim a size. The fixed seed makes each run draw the
// same bytes, so a failure repeats. The first test states no expectations itself and only hands
// its blocks to ProbeAudioStreams.
TEST(AudioRobustness, RandomBlocksWithPlantedHeaders) {
  std::mt19937 random(23);
  const char* patterns[] = {"\x0B\x77", "\x77\x0B", "LPCM", "RIFF", "WAVEfmt ", "data", "fact", "\xA0\x01"};
  const auto block = [&](size_t size) {
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    // Eight is the length of the longest pattern, so each copy stays inside the block, and blocks
    // under 8 bytes stay purely random. Steps of 1 to 24 let a pattern overwrite part of the one
    // before.
    for (size_t at = 0; at + 8 <= size; at += 1 + random() % 24) {
      const char* pattern = patterns[random() % std::size(patterns)];
      std::memcpy(&bytes[at], pattern, std::strlen(pattern));
    }
    return bytes;
  };
  for (size_t size = 0; size < 400; ++size) {
    const auto bytes = block(size);
    test_parsing::ProbeAudioStreams(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  for (int round = 0; round < 20; ++round) {
    const auto bytes = block(1000 + random() % 20000);
    test_parsing::ProbeAudioStreams(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  test_parsing::ProbeAudioStreams(nullptr, 0);
}

TEST(AudioRobustness, MissingBlocksAreRefusedWhateverTheirSize) {
  // The null pointer must decide, whatever size is claimed with it.
  for (uint32_t size : {0u, 7u, 200000u}) {
    SPL_AC3::AC3StreamDescriptor ac3;
    EXPECT_FALSE(ac3.Detect(nullptr, size, false));
    SPL_AES3::AES3StreamDescriptor aes3;
    aes3.Detect(nullptr, size);
    EXPECT_FALSE(aes3.IsConfirmed());
    SPL_LPCM::LPCMStream lpcm;
    EXPECT_FALSE(lpcm.Process(0, nullptr, size, 1));
    SPL_LPCM::LPCMStreamDescriptor lpcmDescriptor;
    EXPECT_FALSE(lpcmDescriptor.Detect(nullptr, size));
    SPL_TAV_LPCM::TAV_LPCMStreamDetector headered;
    EXPECT_FALSE(headered.Detect(nullptr, size));
    SPL_Wave::WaveStreamDetector wave;
    EXPECT_FALSE(wave.Detect(nullptr, size));
  }
}

}  // namespace
