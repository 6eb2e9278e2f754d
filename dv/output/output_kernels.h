// The output converters as templates over a packer (a destination format
// and its code: the packed 4:2:2 packers of packed422_pack.h, the
// whole-pixel packers of pixel_pack.h): the store kernels of every path,
// black lines, the configure operations, the 4:1:1 frame passes and the
// factory. Each format file instantiates them with its packer.
//
// Store geometry (x, y: the macroblock's top-left pixel in the coded
// picture). Chroma is repeated over the pixels it serves, never interpolated:
//   4:2:0 full       16 x 16; chroma row 2k serves rows 4k and 4k + 2, row
//                    2k + 1 serves 4k + 1 and 4k + 3 (the rows of its field)
//   DV50 full        16 x 8 from Y0 and Y2, chroma row r for row r
//   HD direct        16 x 16, Cr0/Cb0 for rows 0-7, Cr1/Cb1 for rows 8-15;
//                    the 1080-line bottom row is 32 x 8 with Cr0|Cr1 side by side
// Half size halves every dimension; each block then holds 4 x 4 samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dv/core/converters.h"
#include "dv/core/stream_type.h"
#include "dv/output/hd_widen.h"
#include "dv/output/output_common.h"
#include "dv/output/output_converters.h"
#include "dv/output/packed422_pack.h"
#include "dv/output/pixel_pack.h"

namespace dv_packed422 {

inline const uint8_t* row_of(const DVMacroblock* mb, int block, int row) {
  return &mb->block[block][8 * row];
}

// Where the store kernels write: pixel x of a row below the picture origin.
template <class Pack>
uint8_t* pixel(const DVOutputConverter* self, uint32_t x, uint32_t row) {
  return dv_output_row(self->picture_origin, self->row_bytes, row) + Pack::kBytesPerPixel * size_t{x};
}

// The 16-bit RGB dither of 4:2:0 rows: a row pair of each field on odd
// columns, the next pair on even ones.
inline DVDither dither_420(int row_pair) {
  return (row_pair & 1) ? DVDither::kEvenColumns : DVDither::kOddColumns;
}

}  // namespace dv_packed422

// ---- SD stores -------------------------------------------------------------------

template <class Pack>
void dv_store_macroblock_420(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  using namespace dv_packed422;
  for (int r = 0; r < 16; ++r) {
    const int top = r < 8 ? 0 : 2;
    const int c = (r >> 2) * 2 + (r & 1);
    Pack::pack16(pixel<Pack>(self, x, y + r), row_of(mb, kDVBlockY0 + top, r & 7),
                 row_of(mb, kDVBlockY1 + top, r & 7), row_of(mb, kDVBlockCb, c), row_of(mb, kDVBlockCr, c),
                 dither_420(r >> 1));
  }
}

// Half-size 4:2:0 row r (0-7) of a macroblock; the dither follows the
// source row, wherever the letterbox squeeze puts it.
template <class Pack>
void dv_pack_420_half_row(uint8_t* out, const DVMacroblock* mb, int r) {
  using namespace dv_packed422;
  const int top = r < 4 ? 0 : 2;
  Pack::pack8(out, row_of(mb, kDVBlockY0 + top, r & 3), row_of(mb, kDVBlockY1 + top, r & 3),
              row_of(mb, kDVBlockCb, r >> 1), row_of(mb, kDVBlockCr, r >> 1), dither_420(r));
}

template <class Pack>
void dv_store_macroblock_420_half(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  for (int r = 0; r < 8; ++r) {
    dv_pack_420_half_row<Pack>(dv_packed422::pixel<Pack>(self, x / 2, y / 2 + r), mb, r);
  }
}

// Squeezed to 3/4: six rows from (3 y) / 8, source rows 0, 1, 2, 4, 5, 6.
// Source row 7 would land on the first row of the macroblock below, which
// that macroblock writes, so every row has one writer.
template <class Pack>
void dv_store_macroblock_420_half_letterbox(DVOutputConverter* self, uint32_t x, uint32_t y,
                                            DVMacroblock* mb) {
  static constexpr int kSource[6] = {0, 1, 2, 4, 5, 6};
  const uint32_t first = 3 * y / 8;
  for (uint32_t i = 0; i < 6; ++i) {
    dv_pack_420_half_row<Pack>(dv_packed422::pixel<Pack>(self, x / 2, first + i), mb, kSource[i]);
  }
}

template <class Pack>
void dv_store_macroblock_dv50(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  using namespace dv_packed422;
  for (int r = 0; r < 8; ++r) {
    Pack::pack16(pixel<Pack>(self, x, y + r), row_of(mb, kDVBlockY0, r), row_of(mb, kDVBlockY2, r),
                 row_of(mb, kDVBlockCb, r), row_of(mb, kDVBlockCr, r));
  }
}

template <class Pack>
void dv_store_macroblock_dv50_half(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  using namespace dv_packed422;
  for (int r = 0; r < 4; ++r) {
    Pack::pack8(pixel<Pack>(self, x / 2, y / 2 + r), row_of(mb, kDVBlockY0, r), row_of(mb, kDVBlockY2, r),
                row_of(mb, kDVBlockCb, r), row_of(mb, kDVBlockCr, r));
  }
}

// Half-size 4:1:1 rows. A 32 x 8 macroblock gives 4 rows of 16 pixels, each
// chroma sample over 4 pixels; the 16 x 16 right-edge one (x = 704) gives 8
// rows of 8 pixels, the upper 4 from chroma columns 0-1, the lower 4 from
// columns 2-3 (where the reduced transform puts the lower half's chroma).
template <class Pack>
void dv_pack_411_half_row(uint8_t* out, const DVMacroblock* mb, int r) {
  using namespace dv_packed422;
  const uint8_t* const luma[4] = {row_of(mb, kDVBlockY0, r), row_of(mb, kDVBlockY1, r),
                                  row_of(mb, kDVBlockY2, r), row_of(mb, kDVBlockY3, r)};
  Pack::pack16_repeat(out, luma, row_of(mb, kDVBlockCb, r), row_of(mb, kDVBlockCr, r));
}

template <class Pack>
void dv_pack_411_half_edge_row(uint8_t* out, const DVMacroblock* mb, int r) {
  using namespace dv_packed422;
  const int top = r < 4 ? 0 : 2;
  const int column = r < 4 ? 0 : 2;
  Pack::pack8_repeat(out, row_of(mb, kDVBlockY0 + top, r & 3), row_of(mb, kDVBlockY1 + top, r & 3),
                     row_of(mb, kDVBlockCb, r & 3) + column, row_of(mb, kDVBlockCr, r & 3) + column);
}

template <class Pack>
void dv_store_macroblock_411_half(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  using namespace dv_packed422;
  if (x < 704) {
    for (int r = 0; r < 4; ++r) dv_pack_411_half_row<Pack>(pixel<Pack>(self, x / 2, y / 2 + r), mb, r);
  } else {
    for (int r = 0; r < 8; ++r) {
      dv_pack_411_half_edge_row<Pack>(pixel<Pack>(self, x / 2, y / 2 + r), mb, r);
    }
  }
}

// Squeezed to 7/8 from (7 y) / 16: a macroblock on an even 8-line row writes
// its first 3 rows, one on an odd row its first 4. The right-edge macroblock
// spans both: its upper half writes 3 rows, its lower half 4, matching its
// neighbours, so no two macroblocks write one row.
template <class Pack>
void dv_store_macroblock_411_half_letterbox(DVOutputConverter* self, uint32_t x, uint32_t y,
                                            DVMacroblock* mb) {
  using namespace dv_packed422;
  const uint32_t first = 7 * y / 16;
  if (x < 704) {
    const int rows = (y / 8) % 2 == 0 ? 3 : 4;
    for (int r = 0; r < rows; ++r) dv_pack_411_half_row<Pack>(pixel<Pack>(self, x / 2, first + r), mb, r);
    return;
  }
  for (int r = 0; r < 3; ++r) dv_pack_411_half_edge_row<Pack>(pixel<Pack>(self, x / 2, first + r), mb, r);
  for (int r = 4; r < 8; ++r) {
    dv_pack_411_half_edge_row<Pack>(pixel<Pack>(self, x / 2, first + r - 1), mb, r);
  }
}

// ---- HD direct stores (output at the coded width) -------------------------------

template <class Pack>
void dv_store_macroblock_hd_direct(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  using namespace dv_packed422;
  for (int r = 0; r < 16; ++r) {
    const int top = r < 8 ? 0 : 2;
    const int lower = r < 8 ? 0 : 1;
    Pack::pack16(pixel<Pack>(self, x, y + r), row_of(mb, kDVBlockY0 + top, r & 7),
                 row_of(mb, kDVBlockY1 + top, r & 7), row_of(mb, kDVBlockCb0 + lower, r & 7),
                 row_of(mb, kDVBlockCr0 + lower, r & 7));
  }
}

// The 1080-line bottom row (y = 1072) holds 32 x 8 macroblocks.
template <class Pack>
void dv_store_macroblock_1080_direct(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  using namespace dv_packed422;
  if (y != 1072) {
    dv_store_macroblock_hd_direct<Pack>(self, x, y, mb);
    return;
  }
  for (int r = 0; r < 8; ++r) {
    uint8_t* out = pixel<Pack>(self, x, y + r);
    Pack::pack16(out, row_of(mb, kDVBlockY0, r), row_of(mb, kDVBlockY1, r), row_of(mb, kDVBlockCb0, r),
                 row_of(mb, kDVBlockCr0, r));
    Pack::pack16(out + 16 * Pack::kBytesPerPixel, row_of(mb, kDVBlockY2, r), row_of(mb, kDVBlockY3, r),
                 row_of(mb, kDVBlockCb1, r), row_of(mb, kDVBlockCr1, r));
  }
}

template <class Pack>
void dv_store_macroblock_720p_half_direct(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  using namespace dv_packed422;
  for (int r = 0; r < 8; ++r) {
    const int top = r < 4 ? 0 : 2;
    const int lower = r < 4 ? 0 : 1;
    Pack::pack8(pixel<Pack>(self, x / 2, y / 2 + r), row_of(mb, kDVBlockY0 + top, r & 3),
                row_of(mb, kDVBlockY1 + top, r & 3), row_of(mb, kDVBlockCb0 + lower, r & 3),
                row_of(mb, kDVBlockCr0 + lower, r & 3));
  }
}

// ---- black lines -------------------------------------------------------------------

template <class Format, uint32_t kPixels>
void dv_fill_line(uint8_t* line) {
  constexpr size_t kPairBytes = sizeof(Format::kBlackPair);
  for (uint32_t p = 0; p < kPixels / 2; ++p)
    std::memcpy(line + kPairBytes * p, Format::kBlackPair, kPairBytes);
}

// ---- 4:1:1 full-size frame pass ----------------------------------------------------

// Walks picture rows [first_row, end_row) of the strip buffer, handing each
// filled slot's line record to `convert` with its output (slot k lands on
// pixel 32k of the line, 720 pixels a line from the picture origin) and its
// neighbours' records, null where no macroblock filled them: a slot that no
// macroblock filled is left as the destination held it, and its neighbours
// do not read it. Rows are independent, so workers may walk disjoint bands.
template <class Convert>
void dv_for_each_strip_slot(DVOutputConverter* self, int bytes_per_pixel, uint32_t first_row,
                            uint32_t end_row, Convert&& convert) {
  end_row = std::min(end_row, 8 * dv_strip_count(self->stream_type));
  const uint8_t* const filled = dv_strip_filled_flags(self);
  const uint16_t* const owners = dv_strip_slot_macroblocks(self->stream_type);
  bool strip_filled[kDVStripSlots];
  // Streamed by several workers, the strips are in memory or with other
  // processors: the band's first strip is asked for all at once, and each row
  // asks for an eighth of the next strip, so that it arrives while this one
  // is converted.
  const bool fetch_ahead = self->store_workers > 2;
  const auto prefetch = [](const uint8_t* from, uint32_t begin, uint32_t end) {
    for (uint32_t offset = begin & ~63u; offset < end; offset += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(from + offset), _MM_HINT_T0);
    }
  };
  constexpr uint32_t kPartBytes = kDVStripBytes / 8;
  for (uint32_t row = first_row; row < end_row; ++row) {
    const uint32_t s = row / 8, r = row % 8;
    if (row == first_row || r == 0) {
      for (uint32_t k = 0; k < kDVStripSlots; ++k)
        strip_filled[k] = filled[owners[s * kDVStripSlots + k]] != 0;
      if (fetch_ahead && row == first_row)
        prefetch(dv_strip_slot(self->aligned_work_buffer, s, 0), 0, kDVStripBytes);
    }
    if (fetch_ahead && 8 * (s + 1) < end_row) {
      prefetch(dv_strip_slot(self->aligned_work_buffer, s + 1, 0), row == first_row ? 0 : r * kPartBytes,
               (r + 1) * kPartBytes);
    }
    uint8_t* const out = dv_output_row(self->picture_origin, self->row_bytes, row);
    for (uint32_t k = 0; k < kDVStripSlots; ++k) {
      if (!strip_filled[k]) continue;
      const uint8_t* line = dv_strip_slot(self->aligned_work_buffer, s, k) + r * kDVSlotRowBytes;
      const uint8_t* before = k > 0 && strip_filled[k - 1] ? line - kDVSlotBytes : nullptr;
      const uint8_t* after = k + 1 < kDVStripSlots && strip_filled[k + 1] ? line + kDVSlotBytes : nullptr;
      convert(out + 32 * size_t(bytes_per_pixel) * k, line, before, after, k == kDVStripEdgeSlot);
    }
  }
}

// The band pass of the packed 4:2:2 and 16-bit RGB formats: chroma widened
// from one sample per 4 pixels to one per pair.
template <class Pack>
void dv_convert_lines_411(DVOutputConverter* self, uint32_t first_row, uint32_t row_count) {
  dv_for_each_strip_slot(
      self, Pack::kBytesPerPixel, first_row, first_row + row_count,
      [](uint8_t* pixels, const uint8_t* line, const uint8_t*, const uint8_t* after, bool edge) {
        const uint8_t* cb = line + kDVSlotCbOffset;
        const uint8_t* cr = line + kDVSlotCrOffset;
        // The right neighbour of a slot's last sample: the
        // next slot's first (the edge slot repeats its own).
        alignas(16) uint8_t wide_cb[16];
        alignas(16) uint8_t wide_cr[16];
        Pack::widen_411(wide_cb, cb, after ? after[kDVSlotCbOffset] : cb[7]);
        Pack::widen_411(wide_cr, cr, after ? after[kDVSlotCrOffset] : cr[7]);
        Pack::LinePass::pack16(pixels, line, line + 8, wide_cb, wide_cr);
        if (!edge) {
          Pack::LinePass::pack16(pixels + 16 * Pack::kBytesPerPixel, line + 16, line + 24, wide_cb + 8,
                                 wide_cr + 8);
        }
      });
}

// The band pass of the formats with a chroma sample per pixel: each slot's
// chroma row is interpolated to 32 samples (dv_widen_chroma_411_row) across
// its neighbours in the line, then every pixel is packed with its own sample.
template <class Pack>
void dv_convert_lines_411_per_pixel(DVOutputConverter* self, uint32_t first_row, uint32_t row_count) {
  dv_for_each_strip_slot(
      self, Pack::kBytesPerPixel, first_row, first_row + row_count,
      [](uint8_t* pixels, const uint8_t* line, const uint8_t* before, const uint8_t* after, bool edge) {
        alignas(16) uint8_t window[16];
        alignas(16) uint8_t wide_cb[32];
        alignas(16) uint8_t wide_cr[32];
        dv_chroma_411_window(window, line, before, after, kDVSlotCbOffset);
        dv_widen_chroma_411_row(wide_cb, window);
        dv_chroma_411_window(window, line, before, after, kDVSlotCrOffset);
        dv_widen_chroma_411_row(wide_cr, window);
        Pack::pack_each(pixels, line, wide_cb, wide_cr, edge ? 16 : 32);
      });
}

// The whole frame on one thread: the band pass over every coded row.
template <void (*kConvertLines)(DVOutputConverter*, uint32_t, uint32_t)>
void dv_finish_frame_411_with(DVOutputConverter* self) {
  kConvertLines(self, 0, 8 * dv_strip_count(self->stream_type));
}
template <class Pack>
inline constexpr auto dv_finish_frame_411 = dv_finish_frame_411_with<dv_convert_lines_411<Pack>>;
template <class Pack>
inline constexpr auto dv_finish_frame_411_per_pixel =
    dv_finish_frame_411_with<dv_convert_lines_411_per_pixel<Pack>>;

// ---- configure -----------------------------------------------------------------------

template <class Pack>
uint32_t dv_configure_output_default(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                     uint32_t width, uint32_t height) {
  dv_store_output_destination(self, destination, row_bytes, width, height);
  return dv_check_output_destination(
      self, dv_sd_footprint(self->stream_type, self->half_size != 0, self->letterbox != 0),
      Pack::kBytesPerPixel);
}

template <class Pack>
uint32_t dv_configure_output_411(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                 uint32_t width, uint32_t height) {
  const uint32_t checked = dv_configure_output_default<Pack>(self, destination, row_bytes, width, height);
  if (checked != kDVOutputConfigured) return checked;
  return dv_allocate_strip_buffer(self);
}

// HD: the direct path when the output width is the coded width (or, for
// 720p at half size, half of it); any other size takes the widening path.
template <class Pack, void (*kDirect)(DVOutputConverter*, uint32_t, uint32_t, DVMacroblock*),
          uint32_t kCodedWidth, uint32_t kCodedHeight>
uint32_t dv_configure_output_hd_direct(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                       uint32_t width, uint32_t height) {
  if (width != kCodedWidth || self->half_size) {
    return dv_configure_output_hd_widening<Pack>(self, destination, row_bytes, width, height);
  }
  dv_store_output_destination(self, destination, row_bytes, width, height);
  self->store_macroblock = kDirect;
  self->finish_frame = dv_finish_frame_none;
  self->convert_lines = nullptr;
  return dv_check_output_destination(self, {kCodedWidth, kCodedHeight}, Pack::kBytesPerPixel);
}

template <class Pack>
uint32_t dv_configure_output_720p(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                  uint32_t width, uint32_t height) {
  if (self->half_size && width == 480) {
    dv_store_output_destination(self, destination, row_bytes, width, height);
    self->store_macroblock = dv_store_macroblock_720p_half_direct<Pack>;
    self->finish_frame = dv_finish_frame_none;
    self->convert_lines = nullptr;
    return dv_check_output_destination(self, {480, 360}, Pack::kBytesPerPixel);
  }
  return dv_configure_output_hd_direct<Pack, dv_store_macroblock_hd_direct<Pack>, 960, 720>(
      self, destination, row_bytes, width, height);
}

template <class Pack>
uint32_t dv_configure_output_1080i60(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                     uint32_t width, uint32_t height) {
  return dv_configure_output_hd_direct<Pack, dv_store_macroblock_1080_direct<Pack>, 1280, 1080>(
      self, destination, row_bytes, width, height);
}

template <class Pack>
uint32_t dv_configure_output_1080i50(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                     uint32_t width, uint32_t height) {
  return dv_configure_output_hd_direct<Pack, dv_store_macroblock_1080_direct<Pack>, 1440, 1080>(
      self, destination, row_bytes, width, height);
}

// ---- factory ---------------------------------------------------------------------------

// Every format's factory: the record with the format's stores, black lines,
// configure and frame passes chosen by stream type and the two flags.
template <class Pack>
DVOutputConverter* dv_create_output_converter_with(uint32_t stream_type, uint32_t half_size,
                                                   uint32_t letterbox) {
  DVOutputConverter* self = dv_allocate_output_converter(stream_type, half_size, letterbox);
  if (!self) return nullptr;
  const bool half = self->half_size != 0;
  const bool squeeze = dv_output_squeezes(self);
  self->configure = dv_configure_output_default<Pack>;
  self->finish_frame = dv_finish_output_borders;
  self->fill_line =
      half ? dv_fill_line<typename Pack::FormatType, 360> : dv_fill_line<typename Pack::FormatType, 720>;
  switch (stream_type) {
    case kDVStream420_625:
      self->store_macroblock = !half     ? dv_store_macroblock_420<Pack>
                               : squeeze ? dv_store_macroblock_420_half_letterbox<Pack>
                                         : dv_store_macroblock_420_half<Pack>;
      break;
    case kDVStream50_625:
    case kDVStream50_525:
      self->store_macroblock = half ? dv_store_macroblock_dv50_half<Pack> : dv_store_macroblock_dv50<Pack>;
      break;
    case kDVStream411_625:
    case kDVStream411_525:
      if (!half) {
        self->configure = dv_configure_output_411<Pack>;
        self->store_macroblock = dv_store_macroblock_411;
        if constexpr (Pack::kChromaPerPixel411) {
          self->convert_lines = dv_convert_lines_411_per_pixel<typename Pack::Strip411>;
          self->finish_frame = dv_finish_frame_411_per_pixel<typename Pack::Strip411>;
        } else {
          self->convert_lines = dv_convert_lines_411<Pack>;
          self->finish_frame = dv_finish_frame_411<Pack>;
        }
      } else {
        self->store_macroblock =
            squeeze ? dv_store_macroblock_411_half_letterbox<Pack> : dv_store_macroblock_411_half<Pack>;
      }
      break;
    case kDVStream720_50:
    case kDVStream720_60:
      self->configure = dv_configure_output_720p<Pack>;
      self->fill_line = nullptr;
      break;
    case kDVStream1080_60:
      self->configure = dv_configure_output_1080i60<Pack>;
      self->fill_line = nullptr;
      break;
    case kDVStream1080_50:
      self->configure = dv_configure_output_1080i50<Pack>;
      self->fill_line = nullptr;
      break;
    default:
      self->configure = dv_configure_output_invalid;
      break;
  }
  return self;
}

// The packed 4:2:2 factories: the stores stream their half-line runs with
// the line pass's packer where the processor streams part-filled lines well,
// and store them plainly elsewhere (the line passes stream whole rows on
// either).
template <class Pack>
DVOutputConverter* dv_create_packed422_converter(uint32_t stream_type, uint32_t half_size,
                                                 uint32_t letterbox) {
  if (dv_streams_part_lines()) {
    return dv_create_output_converter_with<typename Pack::LinePass>(stream_type, half_size, letterbox);
  }
  return dv_create_output_converter_with<Pack>(stream_type, half_size, letterbox);
}

// ---- named instances ---------------------------------------------------------------------

using DVPackUyvy = DVPack422SSE2<DVOutputUyvy>;
using DVPackUyvyUnclamped = DVPack422SSE2<DVOutputUyvyUnclamped>;
using DVPackYuy2 = DVPack422SSE2<DVOutputYuy2>;
using DVPackYuy2Unclamped = DVPack422SSE2<DVOutputYuy2Unclamped>;
