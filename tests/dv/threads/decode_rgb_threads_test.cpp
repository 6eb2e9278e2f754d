// The VUYA and RGB outputs decoded on 1 to 8 workers give the same bytes on
// every path, the letterbox rows and the HD line pass included.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "korvan/korvan.h"
#include "tests/dv/support/cpu_limit.h"
#include "tests/dv/support/decodable_frame.h"

namespace {

struct Kind {
  dvtest::FrameLayout layout;
  uint32_t width, height;
};

const Kind kKinds[] = {
    {{.is_50hz = true, .stype = 0}, 720, 576},                     // 4:2:0
    {{.is_50hz = true, .stype = 0, .disp = 2}, 360, 288},          // 4:2:0 letterbox rows
    {{.is_50hz = false, .stype = 0}, 720, 486},                    // 4:1:1 frame pass
    {{.is_50hz = false, .stype = 0, .disp = 2}, 360, 240},         // 4:1:1 letterbox
    {{.is_50hz = true, .channels = 2, .stype = 4}, 360, 288},      // 50 Mb/s half size
    {{.is_50hz = true, .channels = 2, .stype = 24}, 480, 360},     // 720-line half size
    {{.is_50hz = true, .channels = 2, .stype = 24}, 1280, 720},    // 720-line widening
    {{.is_50hz = false, .channels = 4, .stype = 21}, 1920, 1080},  // 1080-line widening
};

struct Format {
  uint32_t fourcc, bytes;
};

const Format kFormats[] = {
    {kDVFourCC_VUYA, 4}, {kDVFourCC_BGR3, 3}, {kDVFourCC_R32C, 4}, {kDVFourCC_R555, 2}, {kDVFourCC_R565, 2}};

std::vector<uint8_t> decode(const std::vector<uint8_t>& frame, const Kind& kind, const Format& format,
                            uint32_t flags) {
  const auto row_bytes = static_cast<int32_t>(format.bytes * kind.width);
  std::vector<uint8_t> picture(size_t(row_bytes) * kind.height, 0x55);
  EXPECT_EQ(DecompressBuffer_DV(frame.data(), static_cast<uint32_t>(frame.size()), picture.data(), row_bytes,
                                kind.width, kind.height, flags, format.fourcc, 0, 0),
            1);
  return picture;
}

// One test per kind of frame and format, so that a sharded run spreads the
// work.
class DecodeRgbThreads : public ::testing::TestWithParam<std::tuple<Kind, Format>> {};

TEST_P(DecodeRgbThreads, SameBytesForOneToEightWorkers) {
  const auto& [kind, format] = GetParam();
  const std::vector<uint8_t> frame = dvtest::make_decodable_frame(kind.layout, 21);
  const std::vector<uint8_t> reference = decode(frame, kind, format, kDVFlagSingleThread);
  for (int workers = 2; workers <= 8; ++workers) {
    dvtest::CpuLimit limit(workers);
    EXPECT_EQ(decode(frame, kind, format, 0), reference)
        << kind.width << "x" << kind.height << " format " << std::hex << format.fourcc << std::dec
        << " workers " << workers;
  }
}

INSTANTIATE_TEST_SUITE_P(Every, DecodeRgbThreads,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kFormats)));

}  // namespace
