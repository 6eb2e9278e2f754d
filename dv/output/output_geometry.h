// Where a decoded picture lands in the caller's buffer: the top border that
// centres SD pictures in taller buffers, the black border lines, and the
// pixels and rows each store path writes below the picture origin.
#pragma once

#include <cstdint>

#include "dv/core/stream_type.h"

struct DVOutputPlacement {
  uint32_t top;           // rows between the buffer start and the picture origin
  uint32_t picture_rows;  // rows between the top and bottom borders
  bool borders;           // border lines are written (rows 0..top-1, top+picture_rows..height-1)
};

// By output height (486, 288 and 240 are the centred cases), stream type and
// whether the store squeezes the picture (half-size letterbox).
constexpr DVOutputPlacement dv_output_placement(uint32_t height, uint32_t stream_type, bool letterbox) {
  switch (height) {
    case 486:
      return {4, 480, true};
    case 288:
      if (stream_type == kDVStream411_525)
        return letterbox ? DVOutputPlacement{39, 210, true} : DVOutputPlacement{24, 240, true};
      // 625/50 4:1:1 squeezes to 7/8 (252 rows): centre that, so that the
      // bottom border stays off the picture.
      if (stream_type == kDVStream411_625 && letterbox) return {18, 252, true};
      return letterbox ? DVOutputPlacement{36, 216, true} : DVOutputPlacement{0, 0, false};
    case 240:
      return letterbox ? DVOutputPlacement{15, 210, true} : DVOutputPlacement{0, 0, false};
    default:
      return {0, 0, false};
  }
}

// Pixels per row and rows below the picture origin that a path writes.
struct DVOutputFootprint {
  uint32_t width;
  uint32_t rows;
};

constexpr bool dv_is_411(uint32_t stream_type) {
  return stream_type == kDVStream411_625 || stream_type == kDVStream411_525;
}

constexpr bool dv_is_hd(uint32_t stream_type) {
  return (stream_type & (kDVStreamBit720 | kDVStreamBit1080)) != 0;
}

constexpr uint32_t dv_sd_coded_height(uint32_t stream_type) {
  return (stream_type & kDVStreamBit525) ? 480 : 576;
}

// Only the half-size 4:2:0 and 4:1:1 stores squeeze for letterbox; every
// other path ignores the flag (placement included).
constexpr bool dv_letterbox_squeezes(uint32_t stream_type, bool half_size, bool letterbox) {
  return letterbox && half_size && (stream_type == kDVStream420_625 || dv_is_411(stream_type));
}

// SD paths: 720 x coded height at full size, half that at half size, 3/4 of
// the height for the 4:2:0 letterbox and 7/8 for the 4:1:1 one.
constexpr DVOutputFootprint dv_sd_footprint(uint32_t stream_type, bool half_size, bool letterbox) {
  const uint32_t height = dv_sd_coded_height(stream_type);
  if (!half_size) return {720, height};
  if (!dv_letterbox_squeezes(stream_type, half_size, letterbox)) return {360, height / 2};
  if (stream_type == kDVStream420_625) return {360, height / 2 * 3 / 4};
  return {360, height / 2 * 7 / 8};
}
