// Standard-definition macroblock fetch straight from the caller's picture:
// 16 x 16 pixels into 4:2:0 blocks (25 Mb/s, 625/50) and 16 x 8 pixels into
// 4:2:2 blocks (50 Mb/s). One kernel per geometry, written over a row reader
// that converts one 16-pixel macroblock row of a source format: the scalar
// reference below or the vector one of source_rows_sse2.h.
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

// Prefetches `rows` rows of `bytes` bytes from (column, row) on: the first
// and the last byte of each, which covers the one or two cache lines a
// macroblock row of up to 64 bytes spans.
inline void dv_prefetch_source_rows(const DVSourcePicture& source, uint32_t column, uint32_t row, uint32_t rows,
                                    uint32_t bytes, int bytes_per_pixel) {
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* p = source.pixel(column, row + r, bytes_per_pixel);
    __builtin_prefetch(p);
    __builtin_prefetch(p + bytes - 1);
  }
}

// Value of the luma blocks that carry no picture on the 50 Mb/s types.
inline constexpr uint8_t kDVUnusedLumaSample = 128;

// A row reader R provides, for one 16-pixel row:
//   R::kBytesPerPixel, R::Row, R::read(const uint8_t*, Row&),
//   R::luma(const Row&, uint8_t* left8, uint8_t* right8),
//   R::pair_chroma(const Row&, uint8_t* cb8, uint8_t* cr8)           (one row),
//   R::field_pair_chroma(const Row& a, const Row& b, cb8, cr8)     (rows a, a + 2).

// Scalar reference reader over the format traits, one pixel pair at a time.
template <class Format>
struct DVRowsScalar {
  static constexpr int kBytesPerPixel = Format::kBytesPerPixel;
  struct Row {
    typename Format::Pair pairs[8];
  };

  static void read(const uint8_t* p, Row& row) {
    for (int j = 0; j < 8; ++j) row.pairs[j] = Format::read_pair(p + 2 * j * kBytesPerPixel);
  }
  static void luma(const Row& row, uint8_t* left, uint8_t* right) {
    for (int j = 0; j < 4; ++j) {
      left[2 * j] = row.pairs[j].y0;
      left[2 * j + 1] = row.pairs[j].y1;
      right[2 * j] = row.pairs[j + 4].y0;
      right[2 * j + 1] = row.pairs[j + 4].y1;
    }
  }
  static void pair_chroma(const Row& row, uint8_t* cb, uint8_t* cr) {
    for (int j = 0; j < 8; ++j) Format::pair_chroma(row.pairs[j], cb[j], cr[j]);
  }
  static void field_pair_chroma(const Row& a, const Row& b, uint8_t* cb, uint8_t* cr) {
    for (int j = 0; j < 8; ++j) Format::field_pair_chroma(a.pairs[j], b.pairs[j], cb[j], cr[j]);
  }
};

// 625/50 4:2:0: luma in picture order; chroma line k pairs rows a and a + 2
// of one field, a = 4 (k div 2) + (k mod 2).
template <class Reader>
void dv_fetch_sd_420(const DVSourcePicture& source, uint32_t x, uint32_t y, DVMacroblock& mb) {
  typename Reader::Row rows[16];
  for (uint32_t r = 0; r < 16; ++r) {
    Reader::read(source.pixel(x, y + r, Reader::kBytesPerPixel), rows[r]);
    const int left = r < 8 ? kDVBlockY0 : kDVBlockY2;
    Reader::luma(rows[r], mb.block[left] + 8 * (r & 7), mb.block[left + 1] + 8 * (r & 7));
  }
  for (int k = 0; k < 8; ++k) {
    const int a = 4 * (k >> 1) + (k & 1);
    Reader::field_pair_chroma(rows[a], rows[a + 2], mb.block[kDVBlockCb] + 8 * k,
                              mb.block[kDVBlockCr] + 8 * k);
  }
}

// 50 Mb/s 4:2:2: the left and right luma halves go to Y0 and Y2, chroma line
// k is row k; Y1 and Y3 hold no picture and are set to a flat mid-grey.
template <class Reader>
void dv_fetch_sd_dv50(const DVSourcePicture& source, uint32_t x, uint32_t y, DVMacroblock& mb) {
  for (uint32_t r = 0; r < 8; ++r) {
    typename Reader::Row row;
    Reader::read(source.pixel(x, y + r, Reader::kBytesPerPixel), row);
    Reader::luma(row, mb.block[kDVBlockY0] + 8 * r, mb.block[kDVBlockY2] + 8 * r);
    Reader::pair_chroma(row, mb.block[kDVBlockCb] + 8 * r, mb.block[kDVBlockCr] + 8 * r);
  }
  std::memset(mb.block[kDVBlockY1], kDVUnusedLumaSample, DVMacroblock::kBlockSamples);
  std::memset(mb.block[kDVBlockY3], kDVUnusedLumaSample, DVMacroblock::kBlockSamples);
}
