// Standard-definition macroblock fetch straight from the caller's picture:
// 16 x 16 pixels into 4:2:0 blocks (25 Mb/s, 625/50) and 16 x 8 pixels into
// 4:2:2 blocks (50 Mb/s). One kernel per geometry, written over the source
// format traits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dv/core/converters.h"
#include "dv/input/source_formats.h"

// The caller's picture as the kernels read it. Rows may run bottom-up
// (negative row bytes); base is always the top row.
struct DVSourcePicture {
  const uint8_t* base;
  int32_t row_bytes;

  const uint8_t* pixel(uint32_t column, uint32_t row, int bytes_per_pixel) const {
    return base + static_cast<ptrdiff_t>(row) * row_bytes +
           static_cast<ptrdiff_t>(column) * bytes_per_pixel;
  }
};

// Value of the luma blocks that carry no picture on the 50 Mb/s types.
inline constexpr uint8_t kDVUnusedLumaSample = 128;

namespace dv_sd_fetch {

inline constexpr int kPairsPerRow = 8;  // 16 pixels

template <class Format>
using PairRow = typename Format::Pair[kPairsPerRow];

template <class Format>
void read_row(const DVSourcePicture& source, uint32_t x, uint32_t row, PairRow<Format>& pairs) {
  const uint8_t* p = source.pixel(x, row, Format::kBytesPerPixel);
  for (int j = 0; j < kPairsPerRow; ++j) {
    pairs[j] = Format::read_pair(p + 2 * j * Format::kBytesPerPixel);
  }
}

// Writes a row of 16 luma samples into the left and right 8 x 8 blocks.
template <class Format>
void write_luma(const PairRow<Format>& pairs, uint8_t* left, uint8_t* right) {
  for (int j = 0; j < kPairsPerRow / 2; ++j) {
    left[2 * j] = pairs[j].y0;
    left[2 * j + 1] = pairs[j].y1;
    right[2 * j] = pairs[j + 4].y0;
    right[2 * j + 1] = pairs[j + 4].y1;
  }
}

}  // namespace dv_sd_fetch

// 625/50 4:2:0: luma in picture order; chroma line k pairs rows a and a + 2
// of one field, a = 4 (k div 2) + (k mod 2).
template <class Format>
void dv_fetch_sd_420(const DVSourcePicture& source, uint32_t x, uint32_t y, DVMacroblock& mb) {
  using namespace dv_sd_fetch;
  PairRow<Format> rows[16];
  for (int r = 0; r < 16; ++r) {
    read_row<Format>(source, x, y + r, rows[r]);
    const int left = r < 8 ? kDVBlockY0 : kDVBlockY2;
    write_luma<Format>(rows[r], mb.block[left] + 8 * (r & 7), mb.block[left + 1] + 8 * (r & 7));
  }
  uint8_t* cr = mb.block[kDVBlockCr];
  uint8_t* cb = mb.block[kDVBlockCb];
  for (int k = 0; k < 8; ++k) {
    const int a = 4 * (k >> 1) + (k & 1);
    for (int j = 0; j < kPairsPerRow; ++j) {
      Format::field_pair_chroma(rows[a][j], rows[a + 2][j], cb[8 * k + j], cr[8 * k + j]);
    }
  }
}

// 50 Mb/s 4:2:2: the left and right luma halves go to Y0 and Y2, chroma line
// k is row k; Y1 and Y3 hold no picture and are set to a flat mid-grey.
template <class Format>
void dv_fetch_sd_dv50(const DVSourcePicture& source, uint32_t x, uint32_t y, DVMacroblock& mb) {
  using namespace dv_sd_fetch;
  uint8_t* cr = mb.block[kDVBlockCr];
  uint8_t* cb = mb.block[kDVBlockCb];
  for (int r = 0; r < 8; ++r) {
    PairRow<Format> pairs;
    read_row<Format>(source, x, y + r, pairs);
    write_luma<Format>(pairs, mb.block[kDVBlockY0] + 8 * r, mb.block[kDVBlockY2] + 8 * r);
    for (int j = 0; j < kPairsPerRow; ++j) {
      Format::pair_chroma(pairs[j], cb[8 * r + j], cr[8 * r + j]);
    }
  }
  std::memset(mb.block[kDVBlockY1], kDVUnusedLumaSample, DVMacroblock::kBlockSamples);
  std::memset(mb.block[kDVBlockY3], kDVUnusedLumaSample, DVMacroblock::kBlockSamples);
}
