// Decoding to VUYA and the RGB formats through the C API: every decoding
// FOURCC, every stream type, every output size (direct, half size,
// letterbox, 486-line, HD widening), top-down and bottom-up. Each picture is
// checked against the same frame decoded to unclamped 4:2:2 or VUYA and
// converted with double-precision BT.601.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "korvan/korvan.h"
#include "tests/dv/support/decodable_frame.h"

namespace {

using dvtest::FrameLayout;

struct Kind {
  const char* name;
  FrameLayout layout;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
};

const Kind kKinds[] = {
    {"4:2:0", {.is_50hz = true, .stype = 0}, {{720, 576}, {360, 288}}},
    {"4:2:0 16:9", {.is_50hz = true, .stype = 0, .disp = 2}, {{360, 288}}},
    {"4:1:1 625", {.is_50hz = true, .apt_411 = true}, {{720, 576}, {360, 288}}},
    {"4:1:1 525", {.is_50hz = false, .stype = 0}, {{720, 480}, {720, 486}, {360, 240}}},
    {"4:1:1 525 16:9", {.is_50hz = false, .stype = 0, .disp = 2}, {{360, 240}, {360, 288}}},
    {"DV50 625", {.is_50hz = true, .channels = 2, .stype = 4}, {{720, 576}, {360, 288}}},
    {"DV50 525", {.is_50hz = false, .channels = 2, .stype = 4}, {{720, 486}, {360, 240}}},
    {"720p50",
     {.is_50hz = true, .channels = 2, .stype = 24},
     {{960, 720}, {480, 360}, {1280, 720}, {640, 360}}},
    {"720p60", {.is_50hz = false, .channels = 2, .stype = 24}, {{960, 720}, {960, 540}}},
    {"1080i50", {.is_50hz = true, .channels = 4, .stype = 20}, {{1440, 1080}, {1920, 1080}, {960, 540}}},
    {"1080i60", {.is_50hz = false, .channels = 4, .stype = 21}, {{1280, 1080}, {1920, 1080}, {960, 540}}},
};

struct Fourcc {
  const char* name;
  uint32_t code;
  uint32_t bytes;
};

const Fourcc kFourccs[] = {
    {"YUY2", kDVFourCC_YUY2, 2}, {"YUYV", kDVFourCC_YUYV, 2}, {"YuYv", kDVFourCC_YuYv, 2},
    {"UYVY", kDVFourCC_UYVY, 2}, {"UyVy", kDVFourCC_UyVy, 2}, {"BGR3", kDVFourCC_BGR3, 3},
    {"R24C", kDVFourCC_R24C, 3}, {"BGR4", kDVFourCC_BGR4, 4}, {"BGRA", kDVFourCC_BGRA, 4},
    {"R32C", kDVFourCC_R32C, 4}, {"VUYA", kDVFourCC_VUYA, 4}, {"R555", kDVFourCC_R555, 2},
    {"R565", kDVFourCC_R565, 2},
};

// Pixels a path does not write (the 4:1:1 frame pass writes no border
// lines; widened HD pictures end at 1280 or 1920 pixels) keep the canary.
constexpr uint8_t kCanary = 0x5A;
bool untouched(const uint8_t* pixel, uint32_t bytes) {
  return std::all_of(pixel, pixel + bytes, [](uint8_t b) { return b == kCanary; });
}

struct Decoded {
  uint32_t width, height, bytes;
  std::vector<uint8_t> pixels;  // top-down, rows of width x bytes
  const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(size_t(y) * width + x) * bytes]; }
};

// Decodes into a top-down and a bottom-up buffer and checks both hold the
// same picture.
Decoded decode(const std::vector<uint8_t>& frame, const Fourcc& fourcc, uint32_t width, uint32_t height) {
  const int32_t row_bytes = static_cast<int32_t>(fourcc.bytes * width);
  Decoded d{width, height, fourcc.bytes, std::vector<uint8_t>(size_t(row_bytes) * height, kCanary)};
  EXPECT_EQ(DecompressBuffer_DV(frame.data(), uint32_t(frame.size()), d.pixels.data(), row_bytes, width,
                                height, 0, fourcc.code, 0, 0),
            1)
      << fourcc.name << " " << width << "x" << height;
  std::vector<uint8_t> flipped(d.pixels.size(), kCanary);
  EXPECT_EQ(DecompressBuffer_DV(frame.data(), uint32_t(frame.size()),
                                flipped.data() + size_t(row_bytes) * (height - 1), -row_bytes, width, height,
                                0, fourcc.code, 0, 0),
            1);
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* top = d.pixels.data() + size_t(r) * row_bytes;
    const uint8_t* bottom = flipped.data() + size_t(height - 1 - r) * row_bytes;
    if (std::memcmp(top, bottom, row_bytes) != 0) {
      ADD_FAILURE() << fourcc.name << " " << width << "x" << height << " bottom-up row " << r << " differs";
      break;
    }
  }
  return d;
}

const Fourcc& fourcc(const char* name) {
  return *std::find_if(std::begin(kFourccs), std::end(kFourccs),
                       [&](const Fourcc& f) { return std::string(f.name) == name; });
}

// BT.601 for studio-range Y'CbCr; `studio` keeps Y and scales the colour
// terms by 219/255 (R, G, B in that order).
std::array<double, 3> bt601(double y, double cb, double cr, bool studio) {
  const double u = cb - 128, v = cr - 128;
  const double gain = studio ? 219.0 / 255.0 : 1.0;
  const double luma = studio ? y : 1.16438 * (y - 16);
  return {luma + gain * 1.59612 * v, luma - gain * (0.39176 * u + 0.81297 * v), luma + gain * 2.01737 * u};
}

double limit(double v) {
  return std::clamp(v, 0.0, 255.0);
}

// A black border line: every pixel of the row is Y 0 and chroma 128.
bool border_row(const Decoded& vuya, uint32_t y) {
  for (uint32_t x = 0; x < vuya.width; ++x) {
    const uint8_t* p = vuya.at(x, y);
    if (p[0] != 128 || p[1] != 128 || p[2] != 0) return false;
  }
  return true;
}

struct Counts {
  long checked = 0, off_by_one = 0;
};

// 24/32-bit RGB against the formula in double precision, from VUYA's
// samples (which carry the interpolated chroma of the 4:1:1 frame pass too).
void expect_rgb(const Decoded& rgb, const Decoded& vuya, bool studio, bool strip_pass,
                const std::string& what, Counts& counts) {
  for (uint32_t y = 0; y < rgb.height; ++y) {
    const bool border = border_row(vuya, y);
    for (uint32_t x = 0; x < rgb.width; ++x) {
      const uint8_t* s = vuya.at(x, y);
      const uint8_t* p = rgb.at(x, y);
      if (untouched(s, 4)) {
        ASSERT_TRUE(untouched(p, rgb.bytes)) << what << " at " << x << "," << y;
        continue;
      }
      // The 4:1:1 frame pass of the full-range formats takes luma below 16 as 16.
      const double luma = strip_pass && !studio ? std::max<int>(s[2], 16) : s[2];
      const std::array<double, 3> ref =
          border ? std::array<double, 3>{0, 0, 0} : bt601(luma, s[1], s[0], studio);
      for (int c = 0; c < 3; ++c) {
        const double diff = std::abs(p[2 - c] - limit(ref[c]));
        ++counts.checked;
        if (diff > 0.5) ++counts.off_by_one;
        ASSERT_LE(diff, 1.01) << what << " at " << x << "," << y << " channel " << c;
      }
      if (rgb.bytes == 4) {
        ASSERT_EQ(p[3], border ? 0 : 255) << what << " X at " << x << "," << y;
      }
    }
  }
}

// 16-bit RGB: each field is the 8-bit value cut to its top bits, the
// dithered pixels lifted by up to 2 levels first.
void expect_rgb16(const Decoded& rgb, const Decoded& pairs, bool r565, const std::string& what) {
  for (uint32_t y = 0; y < rgb.height; ++y) {
    for (uint32_t x = 0; x < rgb.width; ++x) {
      const uint8_t* pair = pairs.at(x & ~1u, y);  // UyVy: Cb Y0 Cr Y1
      const uint8_t* p = rgb.at(x, y);
      if (untouched(pair, 4)) {
        ASSERT_TRUE(untouched(p, 2)) << what << " at " << x << "," << y;
        continue;
      }
      const std::array<double, 3> ref = bt601(pair[1 + 2 * (x & 1)], pair[0], pair[2], false);
      const int word = p[0] | p[1] << 8;
      const int fields[3] = {r565 ? word >> 11 : (word >> 10) & 31,
                             r565 ? (word >> 5) & 63 : (word >> 5) & 31, word & 31};
      if (!r565) {
        ASSERT_EQ(word & 0x8000, 0);
      }
      for (int c = 0; c < 3; ++c) {
        const int bits = r565 && c == 1 ? 6 : 5;
        const double step = double(256 >> bits);
        const double low = std::floor(limit(ref[c] - 1) / step), high = std::floor(limit(ref[c] + 3) / step);
        ASSERT_TRUE(fields[c] >= low && fields[c] <= high)
            << what << " at " << x << "," << y << " channel " << c << ": " << fields[c] << " for " << ref[c];
      }
    }
  }
}

class RgbDecode : public ::testing::TestWithParam<Kind> {};

TEST_P(RgbDecode, EveryFourccAtEverySizeMatchesTheFormula) {
  const Kind& kind = GetParam();
  const std::vector<uint8_t> frame = dvtest::make_decodable_frame(kind.layout, 5);
  for (const auto& [width, height] : kind.sizes) {
    const std::string what =
        std::string(kind.name) + " " + std::to_string(width) + "x" + std::to_string(height);
    const bool strip_pass = (std::string(kind.name).find("4:1:1") == 0) && width == 720;
    const Decoded pairs = decode(frame, fourcc("UyVy"), width, height);
    const Decoded vuya = decode(frame, fourcc("VUYA"), width, height);
    // VUYA carries the decoded samples (chroma of the pair, but for the
    // interpolating 4:1:1 frame pass).
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* v = vuya.at(x, y);
        if (untouched(v, 4)) continue;
        const uint8_t* pair = pairs.at(x & ~1u, y);
        ASSERT_EQ(v[2], pair[1 + 2 * (x & 1)]) << what << " VUYA luma at " << x << "," << y;
        ASSERT_EQ(v[3], 255);
        if (!strip_pass) {
          ASSERT_TRUE(v[0] == pair[2] && v[1] == pair[0]) << what << " VUYA chroma at " << x << "," << y;
        }
      }
    }
    Counts counts;
    for (const char* name : {"BGR3", "R24C", "BGR4", "R32C"}) {
      const bool studio = name[0] == 'R';
      expect_rgb(decode(frame, fourcc(name), width, height), vuya, studio, strip_pass, what + " " + name,
                 counts);
    }
    EXPECT_EQ(decode(frame, fourcc("BGRA"), width, height).pixels,
              decode(frame, fourcc("BGR4"), width, height).pixels);
    expect_rgb16(decode(frame, fourcc("R555"), width, height), pairs, false, what + " R555");
    expect_rgb16(decode(frame, fourcc("R565"), width, height), pairs, true, what + " R565");
    // The rest of the 4:2:2 family decodes too (their bytes are checked elsewhere).
    for (const char* name : {"YUY2", "YUYV", "YuYv", "UYVY"}) decode(frame, fourcc(name), width, height);
    std::printf("%-26s RGB samples one level off the formula: %.2f%%\n", what.c_str(),
                100.0 * double(counts.off_by_one) / double(counts.checked));
  }
}

INSTANTIATE_TEST_SUITE_P(AllStreamTypes, RgbDecode, ::testing::ValuesIn(kKinds), [](const auto& info) {
  std::string name = info.param.name;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

}  // namespace
