// Pins the encoder's output bytes: every stream type, smooth and detailed
// content, each family of source converters and the flags that change the
// coding hash to the recorded values, so that a speed-up which changes a
// single byte on any path fails here (a change of the coding decisions
// records new values). (1-8 workers giving the single worker's bytes is checked by
// the threads tests.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "korvan/korvan.h"
#include "tests/dv/support/encoder_sources.h"

namespace {

struct EncodeKind {
  const char* name;
  uint32_t width, height;
  uint32_t flags;
};

const EncodeKind kEncodeKinds[] = {
    {"dv25_pal_420", 720, 576, 0},
    {"dv25_pal_411", 720, 576, kDVFlagEncode411},
    {"dv25_ntsc_411", 720, 480, 0},
    {"dv50_pal", 720, 576, kDVFlagEncode411 | kDVFlagEncode50Mbps},
    {"dv50_ntsc", 720, 480, kDVFlagEncode411 | kDVFlagEncode50Mbps},
    {"hd720p50", 960, 720, kDVFlagEncodeHD | kDVFlagEncodeHD50Hz},
    {"hd720p5994", 960, 720, kDVFlagEncodeHD},
    {"hd1080i50", 1440, 1080, kDVFlagEncodeHD | kDVFlagEncodeHD50Hz},
    {"hd1080i5994", 1280, 1080, kDVFlagEncodeHD},
};

uint64_t fnv1a(const std::vector<uint8_t>& bytes, size_t count) {
  uint64_t h = 0xcbf29ce484222325u;
  for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001b3u;
  return h;
}

// Edges, fine texture and noise over a slow ramp: every class, both DCT
// modes and segments that overflow their budget at the first QNO.
std::vector<uint8_t> detailed_picture(uint32_t width, uint32_t height, int bytes_per_pixel) {
  std::vector<uint8_t> bytes(size_t{width} * height * bytes_per_pixel);
  std::mt19937 random(11);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (int k = 0; k < bytes_per_pixel; ++k) {
        const bool bar = ((x / 24 + y / 40 + k) & 3) == 0;
        const double texture = 50 * std::sin(x * (0.3 + 0.1 * k) + y * 0.9) * std::sin(y / (7.0 + k));
        const int noise = static_cast<int>(random() % (x < width / 2 ? 9 : 61)) - (x < width / 2 ? 4 : 30);
        const double v = (bar ? 200 : 40) * (y % 97 < 50) + x * 0.1 + texture + noise;
        bytes[(size_t{y} * width + x) * bytes_per_pixel + k] =
            static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
      }
    }
  }
  return bytes;
}

// Recorded hashes by path name.
const std::map<std::string, uint64_t>& pinned_encodes() {
  static const std::map<std::string, uint64_t> table = {
#include "tests/dv/encode/encode_pins.inc"
  };
  return table;
}

TEST(EncodePin, EveryPathGivesTheRecordedBytes) {
  int checked = 0;
  std::vector<uint8_t> frame(576000);
  for (const EncodeKind& kind : kEncodeKinds) {
    auto check = [&](const dvtest::SourceVariant& source, bool detailed, uint32_t flags,
                     const char* flag_name) {
      const std::string path =
          std::string(kind.name) + "/" + source.name + (detailed ? "/detailed" : "/smooth") + flag_name;
      const std::vector<uint8_t> picture =
          detailed ? detailed_picture(kind.width, kind.height, source.bytes_per_pixel)
                   : dvtest::smooth_picture(kind.width, kind.height, source.bytes_per_pixel);
      const int32_t n = CompressBuffer_DV(
          picture.data(), static_cast<int32_t>(kind.width * source.bytes_per_pixel), frame.data(), 0,
          kind.width, kind.height, 0, kind.flags | source.flags | flags | kDVFlagSingleThread, source.fourcc);
      ASSERT_GT(n, 0) << path << " did not encode";
      const uint64_t hash = fnv1a(frame, static_cast<size_t>(n));
      const auto it = pinned_encodes().find(path);
      // The failure shows the table line for the bytes of today.
      if (it == pinned_encodes().end() || it->second != hash)
        ADD_FAILURE() << "{\"" << path << "\", 0x" << std::hex << hash << "u},";
      ++checked;
    };
    // One source of each converter family (packed 4:2:2, 32-bit with alpha,
    // 24-bit RGB); DVCPRO HD frames are large, so they take the first two.
    const bool hd = kind.width > 720;
    for (int variant : {2, 1, 6}) {
      if (hd && variant == 6) continue;
      for (bool detailed : {false, true}) check(dvtest::kSourceVariants[variant], detailed, 0, "");
    }
    // DVCPRO HD has no single-pass QNO table.
    if (!hd) check(dvtest::kSourceVariants[2], true, kDVFlagSinglePass, "/single-pass");
    check(dvtest::kSourceVariants[2], true, kDVFlagSwapFieldLines, "/swap");
  }
  EXPECT_EQ(checked, static_cast<int>(pinned_encodes().size()));
}

}  // namespace
