#include "dv/output/rgb_tables.h"

namespace {

// Rounds toward zero and toward minus infinity, at compile time.
constexpr int truncate(double v) {
  return static_cast<int>(v);
}
constexpr int floor_of(double v) {
  const int t = static_cast<int>(v);
  return t > v ? t - 1 : t;
}

constexpr int luma_rule(int y) {
  return truncate(74.5205 * (y - 16)) + 31;
}

// The luma B parts that lie one unit off the rule.
constexpr int luma_b_adjustment(int y) {
  switch (y) {
    case 18:
    case 41:
    case 43:
    case 66:
    case 114:
      return -1;
    case 210:
    case 235:
      return 1;
    default:
      return 0;
  }
}

constexpr DVRGBLookup make_lookup() {
  DVRGBLookup t{};
  for (int i = 0; i < 256; ++i) {
    // G and R are the B part, or one less where the rounding half-step fell
    // lower: green at and below black, both at white.
    const int blue = luma_rule(i) + luma_b_adjustment(i);
    const int green = i <= 16 || i == 235 ? blue - 1 : blue;
    const int red = i == 235 ? blue - 1 : blue;
    t.luma[i] = {int16_t(blue), int16_t(green), int16_t(red), 0};
    const int c = i - 128;
    t.cb[i] = {int16_t(truncate(129.1115 * c + 1)), int16_t(floor_of(-25.0724 * c)), 0, 0};
    t.cr[i] = {0, int16_t(floor_of(-52.0299 * c)), int16_t(truncate(102.1516 * c + 1)), 0};
  }
  return t;
}

}  // namespace

constinit const DVRGBLookup kDVRGBLookup = make_lookup();
