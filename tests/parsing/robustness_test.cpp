// Random blocks and every truncation of valid streams go through every
// parse of the library; the sanitizer build turns any read outside a block
// into a failure.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/parsing/support/probe_everything.h"

namespace {

// Random bytes with sync-like patterns planted, so the parsers get past
// their first checks.
std::vector<uint8_t> RandomBlock(std::mt19937& random, size_t size) {
  std::vector<uint8_t> block(size);
  for (auto& byte : block) byte = static_cast<uint8_t>(random());
  const uint8_t patterns[][4] = {{0, 0, 1, 0xB3}, {0, 0, 1, 0xB5}, {0, 0, 1, 0x00}, {0xFF, 0xFB, 0x90, 0x64},
                                 {0xFF, 0xF1, 0x50, 0x80}, {0x56, 0xE0, 0x20, 0x00}, {'A', 'E', 'S', '3'}};
  // Steps of 1 to 64 bytes let patterns overlap or stand apart. Blocks shorter than 4 bytes get
  // none, and the bound keeps the last pattern inside the block.
  for (size_t i = 0; i + 4 <= size; i += 1 + random() % 64) {
    const auto& pattern = patterns[random() % 7];
    std::copy(pattern, pattern + 4, block.begin() + static_cast<long>(i));
  }
  return block;
}

TEST(Robustness, RandomBlocksOfEverySmallSize) {
  // The fixed seed gives the same blocks on every run, so a failing size or round can be repeated.
  std::mt19937 random(42);
  for (size_t size = 0; size < 600; ++size) {
    const auto block = RandomBlock(random, size);
    test_parsing::ProbeEverything(block.data(), static_cast<uint32_t>(size));
  }
  for (int round = 0; round < 40; ++round) {
    // Sizes from 1000 to 200999 bytes.
    const auto block = RandomBlock(random, 1000 + random() % 200000);
    test_parsing::ProbeEverything(block.data(), static_cast<uint32_t>(block.size()));
  }
}

TEST(Robustness, MissingBlocksAreRefusedWhateverTheirSize) {
  // The sizes other than 0 matter most: a detector that looked only at the size would go on to
  // read through the null pointer. Each mode gets new detectors, so no state carries over from an
  // earlier call.
  for (uint32_t size : {0u, 4u, 101u, 200000u}) {
    SPL_DV::DVStreamDescriptor dv;
    EXPECT_FALSE(dv.Detect(nullptr, size));
    for (int mode = 0; mode < 3; ++mode) {
      SPL_VES::VESStreamDetector video;
      EXPECT_FALSE(video.Detect(nullptr, size, mode));
      SPL_AES::AESStreamDescriptor mpegAudio;
      EXPECT_FALSE(mpegAudio.Detect(nullptr, size, mode));
      SPL_AAC::AACStreamDescriptor aac;
      EXPECT_FALSE(aac.Detect(nullptr, size, mode));
    }
    SPL_AAC::AACStreamDescriptor latm;
    EXPECT_FALSE(latm.DetectLATM(nullptr, size));
    SPL_TAV_AES3::TAV_AES3StreamDetector aes3;
    EXPECT_FALSE(aes3.Detect(nullptr, size));
  }
}

TEST(Robustness, DVFramesCutAnywhere) {
  std::mt19937 random(7);
  // A filler of 0xFF with a few header bytes planted, the last of them at offset 453. The 1000
  // cuts below therefore end before, between and after all the planted bytes.
  std::vector<uint8_t> frame(144000, 0xFF);
  frame[0] = 0x1F;
  frame[3] = 0xBF;
  frame[4] = 0xF8;
  frame[5] = frame[6] = frame[7] = 0x78;
  frame[448] = 0x60;
  frame[451] = 0xE4;
  frame[453] = 0x61;
  for (uint32_t cut = 0; cut < 1000; ++cut) {
    // Copying the part into its own vector makes the block end at the cut; a pointer into the
    // whole frame would let a read past the cut go unnoticed.
    const std::vector<uint8_t> part(frame.begin(), frame.begin() + cut);
    test_parsing::ProbeEverything(part.data(), cut);
  }
  for (int i = 0; i < 30; ++i) {
    const uint32_t cut = static_cast<uint32_t>(random() % frame.size());
    const std::vector<uint8_t> part(frame.begin(), frame.begin() + cut);
    SPL_DV::DVStreamDescriptor dv;
    // Detection needs the header bytes and nothing more: a cut of exactly kDVHeaderBytes is
    // accepted, one byte less is refused. The cut is always shorter than the full frame.
    EXPECT_TRUE(dv.Detect(part.data(), cut) == (cut >= SPL_DV::kDVHeaderBytes));
  }
}

}  // namespace
