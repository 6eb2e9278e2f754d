/*
 * Brings two kinds of picture into the same planar form and measures how far they differ. Packed
 * 4:2:2 pictures are unpacked at the coded chroma sampling, and raw planar streams are cut into
 * frames of the same shape, so planes can be compared sample by sample. Differences are given as
 * PSNR and largest error, and a separate measure finds a sideways shift between planes.
 */
#include "tests/dv/support/picture_compare.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace dvtest {

Planes make_planes(uint32_t width, uint32_t height, Sampling sampling) {
  Planes p;
  p.width = width;
  p.height = height;
  // For 720 x 480 the chroma planes are 180 x 480 in 4:1:1, 360 x 240 in 4:2:0 and 360 x 480 in
  // 4:2:2.
  p.chroma_width = sampling == Sampling::k411 ? width / 4 : width / 2;
  p.chroma_height = sampling == Sampling::k420 ? height / 2 : height;
  p.y.resize(size_t{width} * height);
  p.cb.resize(size_t{p.chroma_width} * p.chroma_height);
  p.cr.resize(p.cb.size());
  return p;
}

Planes unpack_packed422(const uint8_t* picture, int32_t row_bytes, uint32_t width, uint32_t height,
                        Sampling sampling, bool luma_first, bool field_chroma) {
  Planes p = make_planes(width, height, sampling);
  const int y0 = luma_first ? 0 : 1;
  const int cb = luma_first ? 1 : 0;
  const int cr = luma_first ? 3 : 2;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* row = picture + static_cast<ptrdiff_t>(r) * row_bytes;
    // Two pixels share four bytes, with luma in every second one. Pixel 5 with luma first is at 4
    // * 2 + 0 + 2 = byte 10.
    for (uint32_t x = 0; x < width; ++x) p.y[r * width + x] = row[4 * (x / 2) + y0 + 2 * (x & 1)];
  }
  const uint32_t pair_step = sampling == Sampling::k411 ? 2 : 1;
  for (uint32_t c = 0; c < p.chroma_height; ++c) {
    uint32_t source_row = c;
    // With field_chroma, chroma rows 0-3 come from rows 0, 1, 4 and 5, which keeps the two fields
    // apart. Otherwise they come from rows 0, 2, 4 and 6.
    if (sampling == Sampling::k420) source_row = field_chroma ? (c / 2) * 4 + (c % 2) : 2 * c;
    const uint8_t* row = picture + static_cast<ptrdiff_t>(source_row) * row_bytes;
    for (uint32_t i = 0; i < p.chroma_width; ++i) {
      p.cb[c * p.chroma_width + i] = row[4 * pair_step * i + cb];
      p.cr[c * p.chroma_width + i] = row[4 * pair_step * i + cr];
    }
  }
  return p;
}

std::vector<Planes> split_planar_frames(const std::string& bytes, uint32_t width, uint32_t height,
                                        Sampling sampling) {
  std::vector<Planes> frames;
  const Planes shape = make_planes(width, height, sampling);
  const size_t frame_bytes = shape.y.size() + 2 * shape.cb.size();
  // An incomplete frame at the end is dropped, so callers should check the number of frames
  // returned.
  for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
    Planes p = shape;
    const auto* src = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    p.y.assign(src, src + p.y.size());
    src += p.y.size();
    p.cb.assign(src, src + p.cb.size());
    src += p.cb.size();
    p.cr.assign(src, src + p.cr.size());
    frames.push_back(std::move(p));
  }
  return frames;
}

PlaneDifference compare_planes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  PlaneDifference d;
  // Planes of different size, or empty ones, give PSNR 0 and largest difference 0. A zero
  // difference alone therefore doesn't prove a match.
  if (a.size() != b.size() || a.empty()) return d;
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int diff = std::abs(int{a[i]} - int{b[i]});
    squares += double(diff) * diff;
    if (diff > d.max_difference) d.max_difference = diff;
  }
  const double mse = squares / double(a.size());
  // Identical planes would divide by zero, so they get 99. A mean squared error of 1 gives about
  // 48.1 dB.
  d.psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  return d;
}

double horizontal_offset(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& reference,
                         uint32_t width, uint32_t height) {
  constexpr int kReach = 3;
  double correlation[2 * kReach + 1] = {};
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* o = ours.data() + size_t{row} * width;
    const uint8_t* r = reference.data() + size_t{row} * width;
    for (int s = -kReach; s <= kReach; ++s) {
      double sum = 0;
      // The margin of 8 keeps x + s and x + s + 1 inside the row for every shift. Writing it as x
      // + 8 < width avoids unsigned wraparound on narrow planes.
      for (uint32_t x = 8; x + 8 < width; ++x) {
        sum += double(o[x + 1] - o[x]) * double(r[x + s + 1] - r[x + s]);
      }
      correlation[s + kReach] += sum;
    }
  }
  // Searches shifts -2 to 2 only, so that the best one has a neighbour on each side for the
  // parabola.
  const int best = int(std::max_element(correlation + 1, correlation + 2 * kReach) - correlation);
  const double left = correlation[best - 1], centre = correlation[best], right = correlation[best + 1];
  // Vertex of the parabola through the three points: 2, 4, 3 gives 0.5 * (-1) / (-3), about 0.17
  // towards the larger neighbour.
  const double peak = (best - kReach) + 0.5 * (left - right) / (left - 2 * centre + right);
  // A peak at shift s means our pixel x matches reference pixel x + s, so ours lies s to the left;
  // the sign is turned to count rightwards.
  return -peak;
}

}  // namespace dvtest
