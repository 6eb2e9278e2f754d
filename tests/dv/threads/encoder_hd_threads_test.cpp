// DVCPRO HD encoding on 1 to 8 workers: the rows each worker prepares and
// the sequences it codes change, the bytes do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dv/input/input_kernels.h"
#include "korvan/korvan.h"
#include "tests/dv/support/cpu_limit.h"

namespace {

// One coded format. Pictures are offered at coded_width and at full_width, and both must yield
// exactly frame_bytes, which serves as buffer size and as expected return value.
struct HdType {
  const char* name;
  uint32_t flags;
  uint32_t coded_width, full_width, height, frame_bytes;
};

const HdType kTypes[] = {
    {"720p50", kDVFlagEncodeHD | kDVFlagEncodeHD50Hz, 960, 1280, 720, 288000},
    {"720p5994", kDVFlagEncodeHD, 960, 1280, 720, 240000},
    {"1080i50", kDVFlagEncodeHD | kDVFlagEncodeHD50Hz, 1440, 1920, 1080, 576000},
    {"1080i5994", kDVFlagEncodeHD, 1280, 1920, 1080, 480000},
};

// Textured UYVY rows with some noise, rows_allocated tall.
std::vector<uint8_t> textured(uint32_t width, uint32_t rows) {
  // Two bytes a pixel, rows packed without padding.
  std::vector<uint8_t> picture(size_t{2} * width * rows);
  std::mt19937 random(17);
  for (size_t i = 0; i < picture.size(); ++i) {
    const size_t x = i % (2 * width), y = i / (2 * width);
    // The largest sum is 40 + 159 + 23 = 222, so the value never wraps in a byte. At x = 10, y = 6
    // the base is 40 + 2 + 2 = 44, plus noise of 0 to 23.
    picture[i] = static_cast<uint8_t>(40 + (x / 5 + y / 3) % 160 + random() % 24);
  }
  return picture;
}

// One test per type, so that a sharded run spreads the work.
class EncoderHdThreadsType : public ::testing::TestWithParam<HdType> {};

TEST_P(EncoderHdThreadsType, BytesAreIdenticalForOneToEightWorkers) {
  const HdType& t = GetParam();
  for (const uint32_t width : {t.coded_width, t.full_width}) {
    const std::vector<uint8_t> picture = textured(width, t.height);
    const auto row_bytes = static_cast<int32_t>(2 * width);
    std::vector<uint8_t> reference(t.frame_bytes);
    ASSERT_EQ(CompressBuffer_DV(picture.data(), row_bytes, reference.data(), 0, width, t.height, 0,
                                t.flags | kDVFlagSingleThread, kDVFourCC_UYVY),
              static_cast<int32_t>(t.frame_bytes));
    // A new handle for each width, kept through all eight worker counts so that its state carries
    // over from one count to the next.
    DVHandle* handle = DVNew();
    ASSERT_NE(handle, nullptr);
    for (int workers = 1; workers <= 8; ++workers) {
      dvtest::CpuLimit limit(workers);
      std::vector<uint8_t> out(t.frame_bytes);
      ASSERT_EQ(CompressBuffer_DV(picture.data(), row_bytes, out.data(), 0, width, t.height, 0, t.flags,
                                  kDVFourCC_UYVY),
                static_cast<int32_t>(t.frame_bytes));
      EXPECT_EQ(out, reference) << t.name << " " << width << ", " << limit.granted() << " workers";
      // Cleared so that the handle's comparison cannot pass on bytes left by the call before it.
      std::fill(out.begin(), out.end(), 0);
      ASSERT_EQ(DVCompressBuffer(handle, picture.data(), row_bytes, out.data(), 0, width, t.height, 0,
                                 t.flags, kDVFourCC_UYVY),
                static_cast<int32_t>(t.frame_bytes));
      EXPECT_EQ(out, reference) << t.name << " " << width << ", " << limit.granted() << " workers, handle";
    }
    DVDone(handle);
  }
}

// The type's name becomes part of the test name, so entries may hold only letters, digits and
// underscores, and must be unique.
INSTANTIATE_TEST_SUITE_P(EveryType, EncoderHdThreadsType, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<HdType>& info) { return std::string(info.param.name); });

// Eight threads preparing their own bands of one converter at once fill the
// work buffer as one whole-frame pass does.
TEST(EncoderHdThreads, ConcurrentBandsEqualTheWholeFramePass) {
  const std::vector<uint8_t> picture = textured(1920, 1080);
  // Builds a fresh converter for each call, so the banded result cannot lean on rows the
  // whole-frame pass prepared.
  auto prepared = [&](bool banded) {
    DVInputConverter* conv = dv_create_input_converter_uyvy(0, kDVStream1080_60);
    EXPECT_EQ(conv->configure(conv, picture.data(), 2 * 1920, 1920, 1080), 0u);
    if (banded) {
      std::vector<std::thread> workers;
      for (uint32_t w = 0; w < 8; ++w) {
        // 8 x 135 = 1080, so the bands meet without gap or overlap: worker 0 takes rows 0 to 134,
        // worker 7 rows 945 to 1079. A new height or thread count needs a new band size.
        workers.emplace_back([conv, w] { conv->prepare_lines(conv, w * 135, 135); });
      }
      for (std::thread& t : workers) t.join();
    } else {
      conv->prepare_frame(conv);
    }
    // Copied out before destroy, because the buffer is reached through the converter. The length
    // covers 1280 coded pixels by 1080 rows at two bytes each, not the 1920-pixel input width.
    std::vector<uint8_t> planes(conv->aligned_work_buffer, conv->aligned_work_buffer + 1280 * 1080 * 2);
    conv->destroy(conv);
    return planes;
  };
  EXPECT_EQ(prepared(true), prepared(false));
}

}  // namespace
