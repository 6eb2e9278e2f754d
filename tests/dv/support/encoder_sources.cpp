/*
 * Supplies the table of pixel formats and flags that encoder tests run through, and fills a
 * tightly packed buffer with slow sine waves to serve as the picture for any entry, given its
 * bytes per pixel.
 */
#include "tests/dv/support/encoder_sources.h"

#include <cmath>
#include <cstddef>

#include "korvan/korvan.h"

namespace dvtest {

// A fourcc alone doesn't identify an entry: VUYA and R32C each appear twice and differ only in
// flags.
const std::array<SourceVariant, 12> kSourceVariants = {{
    {"VUYA", kDVFourCC_VUYA, 0, 4},
    {"VUYA over black", kDVFourCC_VUYA, kDVFlagAlphaOverBlack, 4},
    {"UYVY", kDVFourCC_UYVY, 0, 2},
    {"UyVy", kDVFourCC_UyVy, 0, 2},
    {"YUY2", kDVFourCC_YUY2, 0, 2},
    {"YuYv", kDVFourCC_YuYv, 0, 2},
    {"BGR3", kDVFourCC_BGR3, 0, 3},
    {"R24C", kDVFourCC_R24C, 0, 3},
    {"BGR4", kDVFourCC_BGR4, 0, 4},
    {"BGRA over black", kDVFourCC_BGRA, kDVFlagAlphaOverBlack, 4},
    {"R32C", kDVFourCC_R32C, 0, 4},
    {"R32C over black", kDVFourCC_R32C, kDVFlagAlphaOverBlack, 4},
}};

std::vector<uint8_t> smooth_picture(uint32_t width, uint32_t height, int bytes_per_pixel) {
  std::vector<uint8_t> bytes(size_t{width} * height * bytes_per_pixel);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (int k = 0; k < bytes_per_pixel; ++k) {
        // The value stays within 38 to 218, so the cast can't wrap and create hard edges. Adding k
        // shifts the phase, giving each byte of a pixel its own pattern.
        const double v = 128 + 90 * std::sin(x / 41.0 + k) * std::cos(y / 29.0 - k);
        bytes[(size_t{y} * width + x) * bytes_per_pixel + k] = static_cast<uint8_t>(v);
      }
    }
  }
  return bytes;
}

}  // namespace dvtest
