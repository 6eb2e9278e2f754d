// The vector row readers give the same bytes as the scalar reference for
// every source variant, on random pictures and on pictures made of the
// values where clamps, saturations and roundings turn.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dv/input/sd_fetch.h"
#include "dv/input/source_rows_sse2.h"

namespace {

// Both sizes are multiples of 16, so the macroblock loops cover the picture exactly: 45 across and
// 36 down.
constexpr uint32_t kSse2Width = 720, kSse2Height = 576;

// The same seed gives the same picture on each run, so a reported mismatch can be reproduced.
std::vector<uint8_t> random_picture(int bytes_per_pixel, uint32_t seed, bool edge_values) {
  static constexpr uint8_t kEdges[] = {0,   1,   2,   15,  16,  17,  127, 128, 129,
                                       234, 235, 236, 239, 240, 241, 254, 255};
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(static_cast<size_t>(kSse2Width) * kSse2Height * bytes_per_pixel);
  for (uint8_t& b : bytes) {
    // sizeof gives the number of entries because each is one byte.
    b = edge_values ? kEdges[random() % sizeof kEdges] : static_cast<uint8_t>(random());
  }
  return bytes;
}

// The ASSERTs return from this helper alone, so after a mismatch in one format the test still goes
// on to the next.
template <class Format>
void expect_identical(const char* name) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    // Odd seeds give fully random bytes, even seeds the edge values. Rows are packed without
    // padding, so the stride is width times pixel size.
    const std::vector<uint8_t> bytes = random_picture(Format::kBytesPerPixel, seed, seed % 2 == 0);
    const DVSourcePicture picture{bytes.data(), static_cast<int32_t>(kSse2Width * Format::kBytesPerPixel)};
    for (uint32_t y = 0; y < kSse2Height; y += 16) {
      for (uint32_t x = 0; x < kSse2Width; x += 16) {
        // Starting both from zero lets memcmp cover the whole struct: bytes neither reader writes
        // are equal, and a stray write by one of them shows.
        DVMacroblock want{}, got{};
        dv_fetch_sd_420<DVRowsScalar<Format>>(picture, x, y, want);
        dv_fetch_sd_420<DVRowsSSE2<Format>>(picture, x, y, got);
        ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << name << " 4:2:0 at " << x << "," << y;
        // The structs are reused, which is fine because they were just found equal. Starting at y
        // + 8, the last fetch ends at 560 + 8 + 8 = 576, the bottom of the picture.
        dv_fetch_sd_dv50<DVRowsScalar<Format>>(picture, x, y + 8, want);
        dv_fetch_sd_dv50<DVRowsSSE2<Format>>(picture, x, y + 8, got);
        ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << name << " 50 Mb/s at " << x << "," << y + 8;
      }
    }
  }
}

TEST(InputSSE2, SameBytesAsScalarForEveryVariant) {
  expect_identical<DVSourceVuya>("vuya");
  expect_identical<DVSourceVuyaOverBlack>("vuya_over_black");
  expect_identical<DVSourceUyvy>("uyvy");
  expect_identical<DVSourceUyvyUnclamped>("uyvy_unclamped");
  expect_identical<DVSourceYuy2>("yuy2");
  expect_identical<DVSourceYuy2Unclamped>("yuy2_unclamped");
  expect_identical<DVSourceBgr3>("bgr3");
  expect_identical<DVSourceBgr3Studio>("bgr3_studio");
  expect_identical<DVSourceBgr4>("bgr4");
  expect_identical<DVSourceBgraOverBlack>("bgra_over_black");
  expect_identical<DVSourceBgr4Studio>("bgr4_studio");
  expect_identical<DVSourceBgr4StudioOverBlack>("bgr4_studio_over_black");
}

}  // namespace
