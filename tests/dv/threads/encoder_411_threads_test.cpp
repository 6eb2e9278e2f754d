// 4:1:1 and half-size frames: the encoder's bytes do not depend on how many
// workers share the frame (each worker prepares the strips of its own rows
// before any of them fetches; every fetch only reads).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "korvan/korvan.h"
#include "tests/dv/support/cpu_limit.h"

namespace {

struct Case {
  const char* name;
  uint32_t width, height, flags;
  uint32_t frame_bytes;
};

TEST(Encoder411ThreadsTest, BytesAreIdenticalForOneToEightWorkers) {
  const Case cases[] = {
      {"625/50 4:1:1", 720, 576, kDVFlagEncode411, 144000},
      {"525/60 4:1:1", 720, 480, 0, 120000},
      {"half-size 4:2:0", 360, 288, 0, 144000},
      {"half-size 625/50 4:1:1", 360, 288, kDVFlagEncode411, 144000},
      {"half-size 525/60 4:1:1", 360, 240, 0, 120000},
  };
  for (const Case& c : cases) {
    // 24-bit RGB with texture, so that every segment has work to do.
    const uint32_t stride = c.width * 3;
    std::vector<uint8_t> picture(static_cast<size_t>(stride) * c.height);
    std::mt19937 random(c.height + c.flags);
    for (size_t i = 0; i < picture.size(); ++i) {
      picture[i] = static_cast<uint8_t>((i % stride) / 5 + (i / stride) / 2 + random() % 48);
    }
    std::vector<uint8_t> reference(c.frame_bytes);
    ASSERT_EQ(CompressBuffer_DV(picture.data(), static_cast<int32_t>(stride), reference.data(), 0, c.width,
                                c.height, 0, c.flags | kDVFlagSingleThread, kDVFourCC_BGR3),
              static_cast<int32_t>(c.frame_bytes))
        << c.name;
    for (int workers = 1; workers <= 8; ++workers) {
      dvtest::CpuLimit limit(workers);
      std::vector<uint8_t> out(c.frame_bytes);
      ASSERT_EQ(CompressBuffer_DV(picture.data(), static_cast<int32_t>(stride), out.data(), 0, c.width,
                                  c.height, 0, c.flags, kDVFourCC_BGR3),
                static_cast<int32_t>(c.frame_bytes));
      EXPECT_EQ(out, reference) << c.name << ", " << limit.granted() << " workers";
    }
  }
}

}  // namespace
