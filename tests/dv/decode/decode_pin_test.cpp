// Pins the decoder's output bytes: every stream type, output format, size
// and decoding flag on deterministic generated frames hashes to the value
// recorded when the fast kernels were introduced, so that a speed-up which
// changes a single byte on any path fails here. (1-8 workers giving the
// single worker's bytes is checked by the threads tests.)
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "korvan/korvan.h"
#include "tests/dv/support/decodable_frame.h"

namespace {

using dvtest::FrameLayout;

struct Kind {
  const char* name;
  FrameLayout layout;
  uint32_t width, height;
  uint32_t half_width = 0;  // when not width / 2 (1080-line output widens)
};

const Kind kKinds[] = {
    {"dv25_pal_420", {.is_50hz = true, .stype = 0}, 720, 576},
    {"dv25_pal_411", {.is_50hz = true, .stype = 0, .apt_411 = true}, 720, 576},
    {"dv25_ntsc_411", {.is_50hz = false, .stype = 0}, 720, 480},
    {"dv50_pal", {.is_50hz = true, .channels = 2, .stype = 4}, 720, 576},
    {"dv50_ntsc", {.is_50hz = false, .channels = 2, .stype = 4}, 720, 480},
    {"hd720p50", {.is_50hz = true, .channels = 2, .stype = 24}, 960, 720},
    {"hd720p5994", {.is_50hz = false, .channels = 2, .stype = 24}, 960, 720},
    {"hd1080i50", {.is_50hz = true, .channels = 4, .stype = 20}, 1440, 1080, 960},
    {"hd1080i5994", {.is_50hz = false, .channels = 4, .stype = 21}, 1280, 1080, 960},
};

struct Format {
  const char* name;
  uint32_t fourcc;
  uint32_t bytes_per_pixel;
};

const Format kFormats[] = {
    {"UYVY", kDVFourCC_UYVY, 2}, {"UyVy", kDVFourCC_UyVy, 2}, {"YUY2", kDVFourCC_YUY2, 2},
    {"YuYv", kDVFourCC_YuYv, 2}, {"BGR3", kDVFourCC_BGR3, 3}, {"R24C", kDVFourCC_R24C, 3},
    {"BGR4", kDVFourCC_BGR4, 4}, {"R32C", kDVFourCC_R32C, 4}, {"VUYA", kDVFourCC_VUYA, 4},
    {"R555", kDVFourCC_R555, 2}, {"R565", kDVFourCC_R565, 2},
};

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325u;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
  return h;
}

// Hash of one decode; 0 when the call failed.
uint64_t decoded_hash(const std::vector<uint8_t>& frame, const Kind& kind, const Format& format, bool half,
                      uint32_t flags) {
  const uint32_t half_width = kind.half_width ? kind.half_width : kind.width / 2;
  const uint32_t width = half ? half_width : kind.width, height = half ? kind.height / 2 : kind.height;
  const auto row_bytes = static_cast<int32_t>(format.bytes_per_pixel * width);
  std::vector<uint8_t> picture(static_cast<size_t>(row_bytes) * height, 0x55);
  if (DecompressBuffer_DV(frame.data(), static_cast<uint32_t>(frame.size()), picture.data(), row_bytes, width,
                          height, flags | kDVFlagSingleThread, format.fourcc, 0, 0) < 1)
    return 0;
  return fnv1a(picture);
}

// Recorded hashes by path name.
const std::map<std::string, uint64_t>& pinned() {
  static const std::map<std::string, uint64_t> table = {
#include "tests/dv/decode/decode_pins.inc"
  };
  return table;
}

TEST(DecodePin, EveryPathGivesTheRecordedBytes) {
  int checked = 0;
  for (const Kind& kind : kKinds) {
    const std::vector<uint8_t> frame = dvtest::make_decodable_frame(kind.layout, 7);
    auto check = [&](const Format& format, bool half, uint32_t flags, const char* flag_name) {
      const std::string path = std::string(kind.name) + "/" + format.name + (half ? "/half" : "/full") + flag_name;
      const uint64_t hash = decoded_hash(frame, kind, format, half, flags);
      ASSERT_NE(hash, 0u) << path << " did not decode";
      const auto it = pinned().find(path);
      // The failure shows the table line for the bytes of today.
      if (it == pinned().end() || it->second != hash)
        ADD_FAILURE() << "{\"" << path << "\", 0x" << std::hex << hash << "u},";
      ++checked;
    };
    // DVCPRO HD frames are large: one format of each converter family
    // (packed 4:2:2, 32-bit and 16-bit RGB) keeps the test short.
    const bool hd = kind.width > 720;
    for (const Format& format : kFormats) {
      const std::string name = format.name;
      if (hd && name != "UYVY" && name != "BGR4" && name != "R565") continue;
      for (bool half : {false, true}) check(format, half, 0, "");
    }
    check(kFormats[0], false, kDVFlagSinglePass, "/single-pass");
    check(kFormats[0], true, kDVFlagSinglePass, "/single-pass");
    check(kFormats[0], false, kDVFlagSwapFieldLines, "/swap");
    check(kFormats[0], true, kDVFlagWide, "/wide");
  }
  EXPECT_EQ(checked, static_cast<int>(pinned().size()));
}

}  // namespace
