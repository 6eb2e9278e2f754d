// DVCPRO HD input: the three coded geometries, the line preparation that
// narrows full-width source rows into a planar work buffer, the macroblock
// fetch out of that buffer, and the direct fetch from sources already at the
// coded width.
//
// Both fetches fill the eight-block HD macroblock from two 16 x 8 halves:
// the first gives Y0, Y1, Cr0, Cb0 and the second Y2, Y3, Cr1, Cb1. The
// second half lies below the first, except on the 1080-line bottom row
// (y = 1072), whose 32 x 8 macroblocks put it to the right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dv/core/converters.h"
#include "dv/input/sd_fetch.h"
#include "dv/output/resample.h"

struct DVHDInputGeometry {
  uint32_t coded_width;  // samples per coded luma line
  uint32_t full_width;   // source pixels per row on the narrowing path
  uint32_t height;       // coded rows
  // The narrowing resampler and its coefficient set.
  DVResampleLineFn narrow;
  const DVResampleCoeffs* coeffs;
  // Rows the work buffer is allocated for (1088 at 1440 x 1080).
  uint32_t allocated_rows;
  bool has_bottom_row;  // the 1080-line 32 x 8 bottom row

  // Planar work buffer: Y, Cr, Cb one after the other, rows without padding.
  constexpr size_t luma_pitch() const { return coded_width; }
  constexpr size_t chroma_pitch() const { return coded_width / 2; }
  constexpr size_t cr_plane() const { return size_t{coded_width} * height; }
  constexpr size_t cb_plane() const { return cr_plane() * 3 / 2; }
  constexpr size_t allocation() const { return size_t{coded_width} * allocated_rows * 2 + 16; }
};

// 720 lines (types 20, 21): 1280 -> 960.
inline constexpr DVHDInputGeometry kDVHDInput720p = {
    960, 1280, 720, dv_resample_line_4to3, &kDVResampleCoeffs4to3, 720, false};
// 1080 lines, 59.94 Hz (type 37): 1920 -> 1280.
inline constexpr DVHDInputGeometry kDVHDInput1080i60 = {
    1280, 1920, 1080, dv_resample_line_3to2, &kDVResampleCoeffs3to2, 1080, true};
// 1080 lines, 50 Hz (type 36): 1920 -> 1440.
inline constexpr DVHDInputGeometry kDVHDInput1080i50 = {
    1440, 1920, 1080, dv_resample_line_4to3, &kDVResampleCoeffs4to3, 1088, true};

// First row of the 1080-line bottom row of 32 x 8 macroblocks.
inline constexpr uint32_t kDVHDBottomRowY = 1072;

// Whether the second 16 x 8 half of the macroblock at row y lies right of
// the first (the 1080-line bottom row) rather than below it.
constexpr bool dv_hd_halves_side_by_side(const DVHDInputGeometry& g, uint32_t y) {
  return g.has_bottom_row && y == kDVHDBottomRowY;
}

// --- line preparation --------------------------------------------------------

// Source rows first .. first + count - 1 (clipped to the coded height)
// converted by the row reader R, 16 pixels a step, and narrowed into the
// same rows of the three planes. Each line is narrowed from its own first
// sample, so the coded picture keeps the source's pixel centres.
template <class R, const DVHDInputGeometry& G>
void dv_prepare_hd_lines(const DVSourcePicture& source, uint8_t* work, uint32_t first, uint32_t count) {
  constexpr uint32_t n = G.full_width;
  constexpr uint32_t guard = kDVResampleGuardBytes;
  // Each line with the resampler's guard room on both sides.
  alignas(16) uint8_t luma[guard + n + guard];
  alignas(16) uint8_t cr[guard + n / 2 + guard];
  alignas(16) uint8_t cb[guard + n / 2 + guard];
  const uint32_t end = first + count < G.height ? first + count : G.height;
  for (uint32_t r = first; r < end; ++r) {
    const uint8_t* row = source.pixel(0, r, R::kBytesPerPixel);
    for (uint32_t k = 0; k < n; k += 16) {
      typename R::Row pixels;
      R::read(row + static_cast<size_t>(k) * R::kBytesPerPixel, pixels);
      R::luma(pixels, luma + guard + k, luma + guard + k + 8);
      R::pair_chroma(pixels, cb + guard + k / 2, cr + guard + k / 2);
    }
    G.narrow(luma + guard, G.coeffs, n, work + r * G.luma_pitch());
    G.narrow(cr + guard, G.coeffs, n / 2, work + G.cr_plane() + r * G.chroma_pitch());
    G.narrow(cb + guard, G.coeffs, n / 2, work + G.cb_plane() + r * G.chroma_pitch());
  }
}

// --- fetch from the work buffer ----------------------------------------------

template <const DVHDInputGeometry& G>
void dv_fetch_hd_work(const uint8_t* work, uint32_t x, uint32_t y, DVMacroblock& mb) {
  const bool side_by_side = dv_hd_halves_side_by_side(G, y);
  const uint32_t second_x = side_by_side ? x + 16 : x;
  const uint32_t second_y = side_by_side ? y : y + 8;
  const uint32_t first[2][2] = {{x, y}, {second_x, second_y}};
  for (int half = 0; half < 2; ++half) {
    const size_t hx = first[half][0], hy = first[half][1];
    const uint8_t* luma = work + hy * G.luma_pitch() + hx;
    const size_t chroma = hy * G.chroma_pitch() + hx / 2;
    uint8_t* y_left = mb.block[kDVBlockY0 + 2 * half];
    uint8_t* y_right = mb.block[kDVBlockY1 + 2 * half];
    uint8_t* cr = mb.block[kDVBlockCr0 + half];
    uint8_t* cb = mb.block[kDVBlockCb0 + half];
    for (size_t r = 0; r < 8; ++r) {
      std::memcpy(y_left + 8 * r, luma + r * G.luma_pitch(), 8);
      std::memcpy(y_right + 8 * r, luma + r * G.luma_pitch() + 8, 8);
      std::memcpy(cr + 8 * r, work + G.cr_plane() + chroma + r * G.chroma_pitch(), 8);
      std::memcpy(cb + 8 * r, work + G.cb_plane() + chroma + r * G.chroma_pitch(), 8);
    }
  }
}

// --- direct fetch at the coded width -----------------------------------------

// One 16 x 8 half: luma columns 0-7 and 8-15 to the two luma blocks, the
// chroma of each pixel pair to the Cr and Cb blocks; the same conversion as
// a 50 Mb/s macroblock.
template <class R>
void dv_fetch_hd_half(const DVSourcePicture& source, uint32_t x, uint32_t y, uint8_t* y_left,
                      uint8_t* y_right, uint8_t* cr, uint8_t* cb) {
  for (uint32_t r = 0; r < 8; ++r) {
    typename R::Row row;
    R::read(source.pixel(x, y + r, R::kBytesPerPixel), row);
    R::luma(row, y_left + 8 * r, y_right + 8 * r);
    R::pair_chroma(row, cb + 8 * r, cr + 8 * r);
  }
}

template <class R, const DVHDInputGeometry& G>
void dv_fetch_hd_direct(const DVSourcePicture& source, uint32_t x, uint32_t y, DVMacroblock& mb) {
  dv_fetch_hd_half<R>(source, x, y, mb.block[kDVBlockY0], mb.block[kDVBlockY1], mb.block[kDVBlockCr0],
                      mb.block[kDVBlockCb0]);
  const bool side_by_side = dv_hd_halves_side_by_side(G, y);
  dv_fetch_hd_half<R>(source, side_by_side ? x + 16 : x, side_by_side ? y : y + 8, mb.block[kDVBlockY2],
                      mb.block[kDVBlockY3], mb.block[kDVBlockCr1], mb.block[kDVBlockCb1]);
}
