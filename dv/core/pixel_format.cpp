/*
 * Translates a caller's FOURCC into the internal pixel format by a linear search of a constant
 * table with separate decode and encode columns; an unknown code and a rejected direction both
 * come back as an empty optional.
 */
#include "dv/core/pixel_format.h"

#include <array>

#include "korvan/korvan.h"

namespace {

struct FourccEntry {
  uint32_t fourcc;
  DVPixelFormat decode;
  DVPixelFormat encode;
};

// "BGRA" decodes like "BGR4" (its fourth byte becomes the filler) but encodes
// through the alpha-aware format. The 16-bit RGB formats exist only for
// decoding.
constexpr DVPixelFormat kRejected = DVPixelFormat(0);

// The search stops at the first match, so each code needs a single row carrying both directions.
constexpr std::array<FourccEntry, 13> kFourccTable{{
    {kDVFourCC_YUY2, kDVPixelYUY2, kDVPixelYUY2},
    {kDVFourCC_YUYV, kDVPixelYUY2, kDVPixelYUY2},
    {kDVFourCC_YuYv, kDVPixelYUY2Unclamped, kDVPixelYUY2Unclamped},
    {kDVFourCC_UYVY, kDVPixelUYVY, kDVPixelUYVY},
    {kDVFourCC_UyVy, kDVPixelUYVYUnclamped, kDVPixelUYVYUnclamped},
    {kDVFourCC_BGR3, kDVPixelBGR3, kDVPixelBGR3},
    {kDVFourCC_R24C, kDVPixelBGR3Studio, kDVPixelBGR3Studio},
    {kDVFourCC_BGR4, kDVPixelBGR4, kDVPixelBGR4},
    {kDVFourCC_BGRA, kDVPixelBGR4, kDVPixelBGRA},
    {kDVFourCC_R32C, kDVPixelBGR4Studio, kDVPixelBGR4Studio},
    {kDVFourCC_VUYA, kDVPixelVUYA, kDVPixelVUYA},
    {kDVFourCC_R555, kDVPixelRGB555, kRejected},
    {kDVFourCC_R565, kDVPixelRGB565, kRejected},
}};

}  // namespace

std::optional<DVPixelFormat> dv_pixel_format_from_fourcc(uint32_t fourcc, DVDirection direction) {
  for (const auto& entry : kFourccTable) {
    if (entry.fourcc != fourcc) continue;
    DVPixelFormat format = direction == DVDirection::kDecode ? entry.decode : entry.encode;
    // No DVPixelFormat enumerator is 0, so the marker cannot hide a real format; kDVFourCC_R565
    // passes here for decoding and stops for encoding.
    if (format == kRejected) return std::nullopt;
    return format;
  }
  return std::nullopt;
}
