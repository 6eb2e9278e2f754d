// DVCPRO HD output at the display width: macroblocks are stored at the
// coded width into a work buffer, then every decoder worker widens its own
// band of rows with the line resamplers and packs them into the destination
// format.
//
// Work buffer: the coded picture in tiles, one per macroblock position
// (16 x 16 luma samples in rows of 16 bytes; 8 x 16 of Cr and of Cb in rows
// of 8), so that a macroblock's samples fill whole cache lines of their own:
// the workers, which store macroblocks all over the picture at once, never
// write one line together. The luma tiles row by row, then the Cr tiles,
// then the Cb ones. Behind them lies one "stored" flag per 16 x 8 area of
// the coded picture; areas no macroblock stored (damaged ones) come out black.
//
// At half size (720p at 640 x 360, 1080-line at 960 x 540) each tile holds
// the macroblock's half-size samples in its first bytes: 8 x 8 luma in rows
// of 8, 4 x 8 chroma in rows of 4.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dv/core/converters.h"
#include "dv/core/stream_type.h"
#include "dv/output/output_common.h"
#include "dv/output/output_converters.h"
#include "dv/output/resample.h"

// One HD geometry: coded and display sizes and the widening resampler.
struct DVHdWidening {
  static constexpr uint32_t kTile = 16;  // tile edge, luma samples at full size
  static constexpr uint32_t kLumaTileBytes = kTile * kTile;
  static constexpr uint32_t kChromaTileBytes = kLumaTileBytes / 2;
  static constexpr uint32_t kAreaWidth = 16;  // stored-flag area, luma samples
  static constexpr uint32_t kAreaRows = 8;

  uint32_t coded_width;  // luma samples per coded line
  uint32_t coded_rows;
  uint32_t output_width;  // luma samples per widened line
  DVResampleLineFn resample;
  const DVResampleCoeffs* coeffs;

  constexpr uint32_t tile_columns() const { return coded_width / kTile; }
  // The 1080-line bottom row of 8 lines fills the upper half of its tiles.
  constexpr uint32_t tile_rows() const { return (coded_rows + kTile - 1) / kTile; }
  constexpr size_t tiles() const { return size_t{tile_columns()} * tile_rows(); }
  constexpr size_t cr_plane() const { return tiles() * kLumaTileBytes; }
  constexpr size_t cb_plane() const { return cr_plane() + tiles() * kChromaTileBytes; }
  constexpr size_t planes_end() const { return cb_plane() + tiles() * kChromaTileBytes; }
  constexpr uint32_t area_columns() const { return coded_width / kAreaWidth; }
  constexpr uint32_t area_bands() const { return coded_rows / kAreaRows; }
};

inline constexpr DVHdWidening kDVHdWidening720p{960, 720, 1280, dv_resample_line_3to4,
                                                &kDVResampleCoeffs3to4};
inline constexpr DVHdWidening kDVHdWidening1080i60{1280, 1080, 1920, dv_resample_line_2to3,
                                                   &kDVResampleCoeffs2to3};
inline constexpr DVHdWidening kDVHdWidening1080i50{1440, 1080, 1920, dv_resample_line_3to4,
                                                   &kDVResampleCoeffs3to4};

// Allocates the planes and the stored flags (cleared); false when out of memory.
bool dv_allocate_hd_work_buffer(DVOutputConverter* self, const DVHdWidening& geometry);

// The store_macroblock that copies macroblocks of this geometry into the
// work buffer, at full or half size.
using DVStoreMacroblockFn = void (*)(DVOutputConverter*, uint32_t, uint32_t, DVMacroblock*);
DVStoreMacroblockFn dv_hd_work_store(const DVHdWidening& geometry, bool half_size);

// Copies row `row` of the (full- or half-size) coded picture out of the
// tiles into three lines, luma, Cr and Cb, black where no macroblock was
// stored.
void dv_gather_hd_row(const DVOutputConverter* self, const DVHdWidening& geometry, uint32_t row, uint8_t* luma,
                      uint8_t* cr, uint8_t* cb);

// ---- the line pass ---------------------------------------------------------------

// Widens and packs rows first_row .. first_row + row_count - 1. Rows from
// the coded height on (a taller destination) have no source and are left
// alone. The packer's line-pass member writes 16 pixels from 16 luma and 8
// Cb, 8 Cr samples (odd columns dithered in the 16-bit RGB formats).
template <class Pack, const DVHdWidening& G>
void dv_convert_lines_hd(DVOutputConverter* self, uint32_t first_row, uint32_t row_count) {
  const uint32_t half = self->half_size;
  const uint32_t rows = G.coded_rows >> half;
  const uint32_t samples = G.coded_width >> half;
  const uint32_t pixels = G.output_width >> half;
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first_row} + row_count, rows));
  // The coded lines with the resamplers' guard room on either side.
  constexpr uint32_t kGuard = kDVResampleGuardBytes;
  alignas(16) uint8_t coded_y[kGuard + G.coded_width + kGuard];
  alignas(16) uint8_t coded_cb[kGuard + G.coded_width / 2 + kGuard];
  alignas(16) uint8_t coded_cr[kGuard + G.coded_width / 2 + kGuard];
  alignas(16) uint8_t y[G.output_width];
  alignas(16) uint8_t cb[G.output_width / 2];
  alignas(16) uint8_t cr[G.output_width / 2];
  for (uint32_t row = first_row; row < end; ++row) {
    dv_gather_hd_row(self, G, row, coded_y + kGuard, coded_cr + kGuard, coded_cb + kGuard);
    G.resample(coded_y + kGuard, G.coeffs, samples, y);
    G.resample(coded_cb + kGuard, G.coeffs, samples / 2, cb);
    G.resample(coded_cr + kGuard, G.coeffs, samples / 2, cr);
    uint8_t* out = dv_output_row(self->picture_origin, self->row_bytes, row);
    for (uint32_t p = 0; p < pixels; p += 16, out += 16 * Pack::kBytesPerPixel) {
      Pack::LinePass::pack16(out, y + p, y + p + 8, cb + p / 2, cr + p / 2);
    }
  }
}

// The whole frame on one thread: the same pass over every coded row.
template <class Pack, const DVHdWidening& G>
void dv_finish_frame_hd(DVOutputConverter* self) {
  dv_convert_lines_hd<Pack, G>(self, 0, G.coded_rows >> self->half_size);
}

template <class Pack, const DVHdWidening& G>
uint32_t dv_configure_output_hd_widening_for(DVOutputConverter* self) {
  const uint32_t half = self->half_size;
  const uint32_t checked =
      dv_check_output_destination(self, {G.output_width >> half, G.coded_rows >> half}, Pack::kBytesPerPixel);
  if (checked != kDVOutputConfigured) return checked;
  if (!dv_allocate_hd_work_buffer(self, G)) return kDVOutputNoMemory;
  self->store_macroblock = dv_hd_work_store(G, half != 0);
  self->convert_lines = dv_convert_lines_hd<Pack, G>;
  self->finish_frame = dv_finish_frame_hd<Pack, G>;
  return kDVOutputConfigured;
}

// configure of the widening path, for any output size other than the coded
// one: 1280 x 720 (640 x 360 at half size) or 1920 x 1080 (960 x 540) from
// the top-left of the destination, which must hold that picture.
template <class Pack>
uint32_t dv_configure_output_hd_widening(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                         uint32_t width, uint32_t height) {
  dv_store_output_destination(self, destination, row_bytes, width, height);
  switch (self->stream_type) {
    case kDVStream720_50:
    case kDVStream720_60:
      return dv_configure_output_hd_widening_for<Pack, kDVHdWidening720p>(self);
    case kDVStream1080_60:
      return dv_configure_output_hd_widening_for<Pack, kDVHdWidening1080i60>(self);
    case kDVStream1080_50:
      return dv_configure_output_hd_widening_for<Pack, kDVHdWidening1080i50>(self);
    default:
      return kDVOutputUnsupported;
  }
}
