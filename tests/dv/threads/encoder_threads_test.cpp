// The encoder's bytes do not depend on how many workers share the frame,
// with or without a handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "korvan/korvan.h"
#include "tests/dv/support/cpu_limit.h"

namespace {

constexpr uint32_t kHeight = 576;

// A 720x576 UYVY picture: ramps across and down with noise on top.
std::vector<uint8_t> ramp_picture(uint32_t seed, int across, int down, int noise) {
  std::vector<uint8_t> picture(720 * 2 * kHeight);
  std::mt19937 random(seed);
  for (size_t i = 0; i < picture.size(); ++i) {
    picture[i] = static_cast<uint8_t>((i % 1440) / across + (i / 1440) / down + random() % noise);
  }
  return picture;
}

TEST(EncoderThreadsTest, BytesAreIdenticalForOneToEightWorkers) {
  const std::vector<uint8_t> picture = ramp_picture(31, 6, 3, 40);
  for (uint32_t flags : {0u, uint32_t{kDVFlagEncode411 | kDVFlagEncode50Mbps}}) {
    std::vector<uint8_t> reference(288000);
    const int32_t n = CompressBuffer_DV(picture.data(), 1440, reference.data(), 0, 720, kHeight, 0,
                                        flags | kDVFlagSingleThread, kDVFourCC_UYVY);
    ASSERT_GT(n, 0);
    DVHandle* handle = DVNew();
    ASSERT_NE(handle, nullptr);
    for (int workers = 1; workers <= 8; ++workers) {
      dvtest::CpuLimit limit(workers);
      std::vector<uint8_t> out(288000);
      ASSERT_EQ(CompressBuffer_DV(picture.data(), 1440, out.data(), 0, 720, kHeight, 0, flags,
                                  kDVFourCC_UYVY),
                n);
      EXPECT_EQ(out, reference) << limit.granted() << " workers, no handle";
      std::fill(out.begin(), out.end(), 0);
      ASSERT_EQ(DVCompressBuffer(handle, picture.data(), 1440, out.data(), 0, 720, kHeight, 0,
                                 flags, kDVFourCC_UYVY),
                n);
      EXPECT_EQ(out, reference) << limit.granted() << " workers, handle";
    }
    DVDone(handle);
  }
}

// Frames whose workers prepare rows first (4:1:1 strips: a barrier between
// the phases) and frames that encode at once (4:2:0: no barrier) take turns
// on one handle's persistent workers without changing a byte.
TEST(EncoderThreadsTest, FramesWithAndWithoutRowPreparationTakeTurnsOnOneHandle) {
  const std::vector<uint8_t> picture = ramp_picture(7, 5, 2, 48);
  const uint32_t kinds[] = {0u, uint32_t{kDVFlagEncode411}};
  std::vector<uint8_t> reference[2];
  for (int k = 0; k < 2; ++k) {
    reference[k].resize(144000);
    ASSERT_EQ(CompressBuffer_DV(picture.data(), 1440, reference[k].data(), 0, 720, kHeight, 0,
                                kinds[k] | kDVFlagSingleThread, kDVFourCC_UYVY),
              144000);
  }
  ASSERT_NE(reference[0], reference[1]);
  DVHandle* handle = DVNew();
  ASSERT_NE(handle, nullptr);
  for (int workers : {2, 3, 8}) {
    dvtest::CpuLimit limit(workers);
    for (int frame = 0; frame < 4; ++frame) {
      const int k = frame % 2;
      std::vector<uint8_t> out(144000);
      ASSERT_EQ(DVCompressBuffer(handle, picture.data(), 1440, out.data(), 0, 720, kHeight, 0, kinds[k],
                                 kDVFourCC_UYVY),
                144000);
      EXPECT_EQ(out, reference[k]) << limit.granted() << " workers, frame " << frame;
    }
  }
  DVDone(handle);
}

}  // namespace
