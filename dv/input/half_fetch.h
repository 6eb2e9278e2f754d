// Half-size fetch: a source of half the coded width and height coded as a
// full 720-wide 25 Mb/s frame, every source pixel a 2 x 2 square of coded
// pixels. Each macroblock reads its source region straight from the caller's
// picture through a format's row reader (luma per pixel, chroma per pixel
// pair) and repeats the samples into the blocks; nothing is interpolated.
//
// The reader converts 16 pixels at a time. Where a macroblock needs only 8
// pixels of a line (the 16 x 16 macroblocks), two lines are staged side by
// side so that no read passes pixel x/2 + 7: at x = 704 that is pixel 359,
// the last of the source row.
#pragma once

#include <cstdint>
#include <cstring>

#include "dv/core/converters.h"
#include "dv/input/sd_fetch.h"

// x of the 16 x 16 right-edge macroblocks of the 4:1:1 placements.
inline constexpr uint32_t kDV411RightEdgeX = 704;

// One reader call's output: 16 luma samples and 8 pair chroma samples.
struct DVHalfRow {
  uint8_t luma[16];
  uint8_t cb[8];
  uint8_t cr[8];
};

template <class Reader>
void dv_half_convert(const uint8_t* pixels, DVHalfRow& out) {
  typename Reader::Row row;
  Reader::read(pixels, row);
  Reader::luma(row, out.luma, out.luma + 8);
  Reader::pair_chroma(row, out.cb, out.cr);
}

// Source lines `line` and `line + 1`, 8 pixels each from column `column`:
// luma[0..7], cb[0..3], cr[0..3] of the first line, the rest of the second.
template <class Reader>
void dv_half_convert_two_short_lines(const DVSourcePicture& source, uint32_t column, uint32_t line,
                                     DVHalfRow& out) {
  constexpr size_t kLineBytes = 8 * Reader::kBytesPerPixel;
  alignas(16) uint8_t staged[64];  // the readers load up to 16 x 4 bytes
  std::memcpy(staged, source.pixel(column, line, Reader::kBytesPerPixel), kLineBytes);
  std::memcpy(staged + kLineBytes, source.pixel(column, line + 1, Reader::kBytesPerPixel), kLineBytes);
  dv_half_convert<Reader>(staged, out);
}

// Each of n samples twice, side by side.
inline void dv_repeat_twice(const uint8_t* in, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = in[i];
}

// Eight luma samples of one source line as two coded lines of 16: samples
// 0-3 fill rows `row` and `row + 1` of the left block, 4-7 those of the right.
inline void dv_half_luma_square(const uint8_t* luma8, uint8_t* left_block, uint8_t* right_block, int row) {
  dv_repeat_twice(luma8, 4, left_block + 8 * row);
  dv_repeat_twice(luma8 + 4, 4, right_block + 8 * row);
  std::memcpy(left_block + 8 * (row + 1), left_block + 8 * row, 8);
  std::memcpy(right_block + 8 * (row + 1), right_block + 8 * row, 8);
}

// Luma of source line j (0-7) of a 16 x 16 macroblock: lines 0-3 fill Y0 and
// Y1, lines 4-7 fill Y2 and Y3.
inline void dv_half_luma_16x16(const uint8_t* luma8, uint32_t j, DVMacroblock& mb) {
  const int left = j < 4 ? kDVBlockY0 : kDVBlockY2;
  dv_half_luma_square(luma8, mb.block[left], mb.block[left + 1], static_cast<int>(2 * (j & 3)));
}

// A 16 x 16 macroblock from 8 x 8 source pixels, two lines at a time: the
// luma as 2 x 2 squares, and each source line's four pair chroma samples to
// place(line, cb4, cr4).
template <class Reader, class PlaceChroma>
void dv_fetch_half_16x16(const DVSourcePicture& source, uint32_t x, uint32_t y, DVMacroblock& mb,
                         PlaceChroma place) {
  for (uint32_t j = 0; j < 8; j += 2) {
    DVHalfRow row;
    dv_half_convert_two_short_lines<Reader>(source, x / 2, y / 2 + j, row);
    for (uint32_t h = 0; h < 2; ++h) {
      dv_half_luma_16x16(row.luma + 8 * h, j + h, mb);
      place(j + h, row.cb + 4 * h, row.cr + 4 * h);
    }
  }
}

// 4:2:0: chroma row j from source line j, each pair's sample in two columns.
template <class Reader>
void dv_fetch_half_420(const DVSourcePicture& source, uint32_t x, uint32_t y, DVMacroblock& mb) {
  dv_fetch_half_16x16<Reader>(source, x, y, mb, [&mb](uint32_t line, const uint8_t* cb, const uint8_t* cr) {
    dv_repeat_twice(cr, 4, mb.block[kDVBlockCr] + 8 * line);
    dv_repeat_twice(cb, 4, mb.block[kDVBlockCb] + 8 * line);
  });
}

// 4:1:1 right edge: chroma columns 0-3 hold source lines 0-3, columns 4-7
// lines 4-7, each line on two rows.
template <class Reader>
void dv_fetch_half_411_right_edge(const DVSourcePicture& source, uint32_t x, uint32_t y, DVMacroblock& mb) {
  dv_fetch_half_16x16<Reader>(source, x, y, mb, [&mb](uint32_t line, const uint8_t* cb, const uint8_t* cr) {
    const uint32_t offset = 8 * (2 * (line & 3)) + (line < 4 ? 0 : 4);
    for (int block : {kDVBlockCr, kDVBlockCb}) {
      const uint8_t* chroma = block == kDVBlockCr ? cr : cb;
      std::memcpy(mb.block[block] + offset, chroma, 4);
      std::memcpy(mb.block[block] + offset + 8, chroma, 4);
    }
  });
}

// 4:1:1, 32 x 8 from 16 x 4 source pixels: luma blocks side by side, one
// chroma column per pixel pair, each source line on two chroma rows.
template <class Reader>
void dv_fetch_half_411(const DVSourcePicture& source, uint32_t x, uint32_t y, DVMacroblock& mb) {
  if (x >= kDV411RightEdgeX) {
    dv_fetch_half_411_right_edge<Reader>(source, x, y, mb);
    return;
  }
  for (uint32_t r = 0; r < 4; ++r) {
    DVHalfRow row;
    dv_half_convert<Reader>(source.pixel(x / 2, y / 2 + r, Reader::kBytesPerPixel), row);
    dv_half_luma_square(row.luma, mb.block[kDVBlockY0], mb.block[kDVBlockY1], static_cast<int>(2 * r));
    dv_half_luma_square(row.luma + 8, mb.block[kDVBlockY2], mb.block[kDVBlockY3], static_cast<int>(2 * r));
    for (int block : {kDVBlockCr, kDVBlockCb}) {
      const uint8_t* chroma = block == kDVBlockCr ? row.cr : row.cb;
      std::memcpy(mb.block[block] + 16 * r, chroma, 8);
      std::memcpy(mb.block[block] + 16 * r + 8, chroma, 8);
    }
  }
}
