// Source pictures for whole-frame encoder tests: the twelve source
// variants as the public API names them, and smooth synthetic content in
// any of their layouts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace dvtest {

struct SourceVariant {
  const char* name;
  uint32_t fourcc;
  uint32_t flags;  // the alpha-over-black flag where the variant needs it
  int bytes_per_pixel;
};

extern const std::array<SourceVariant, 12> kSourceVariants;

// Smooth content in every byte of every pixel (alpha included), so that a
// coded frame carries it with little loss whatever the layout means.
std::vector<uint8_t> smooth_picture(uint32_t width, uint32_t height, int bytes_per_pixel);

}  // namespace dvtest
