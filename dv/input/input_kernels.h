// The converter operations as templates over the source format traits, and
// the named instances of each kernel family. Each format's file instantiates
// them through its factories.
#pragma once

#include <cstdint>

#include "dv/core/converters.h"
#include "dv/core/stream_type.h"
#include "dv/input/input_converters.h"
#include "dv/input/input_kernels_411.h"
#include "dv/input/sd_fetch.h"
#include "dv/input/source_rows_sse2.h"
#include "dv/input/source_formats.h"

// The DVCPRO HD kernels that the factories install.
#include "dv/input/input_kernels_hd.h"

using DVInputFetch = void (*)(DVInputConverter*, uint32_t, uint32_t, DVMacroblock*);

// --- operations shared by every variant (input_converter.cpp) --------------

uint32_t dv_release_input_buffer(DVInputConverter* self);
void dv_destroy_input_converter(DVInputConverter* self);
void dv_prepare_frame_none(DVInputConverter* self);
// Configure for stream types without kernels yet: stores the source and fails.
uint32_t dv_configure_input_unsupported(DVInputConverter* self, const uint8_t* source,
                                        int32_t row_bytes, uint32_t width, uint32_t height);
// Zeroed record with the common operations; null when out of memory.
DVInputConverter* dv_allocate_input_converter(uint32_t stream_type);
// Common head of every configure.
void dv_store_input_source(DVInputConverter* self, const uint8_t* source, int32_t row_bytes,
                           uint32_t width, uint32_t height);
// kDVInputConfigured when the source holds the top-left read_width x
// read_height pixels of bytes_per_pixel each; kDVInputBadSource otherwise.
uint32_t dv_check_input_source(const DVInputConverter* self, uint32_t read_width,
                               uint32_t read_height, int bytes_per_pixel);

// --- per-variant kernels -----------------------------------------------------

template <class Format>
void dv_fetch_macroblock_420(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  dv_fetch_sd_420<DVRowsSSE2<Format>>({self->source, self->row_bytes}, x, y, *mb);
}

template <class Format>
void dv_fetch_macroblock_dv50(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  dv_fetch_sd_dv50<DVRowsSSE2<Format>>({self->source, self->row_bytes}, x, y, *mb);
}

// The source rows of a 16-pixel-wide macroblock `Rows` rows high.
template <class Format, uint32_t Rows>
void dv_prefetch_macroblock_16(const DVInputConverter* self, uint32_t x, uint32_t y) {
  dv_prefetch_source_rows({self->source, self->row_bytes}, x, y, Rows, 16 * Format::kBytesPerPixel,
                          Format::kBytesPerPixel);
}

// Picture the SD fetches read: the 720-pixel coded width and the stream
// type's coded height; half of each on the half-size paths.
inline constexpr uint32_t kDVSDReadWidth = 720;
inline constexpr uint32_t kDVHalfSizeWidth = 360;
inline constexpr uint32_t dv_sd_read_height(uint32_t stream_type) {
  return (stream_type & kDVStreamBit525) ? 480 : 576;
}

template <class Format>
uint32_t dv_check_sd_source(const DVInputConverter* self, bool half_size) {
  const uint32_t scale = half_size ? 2 : 1;
  return dv_check_input_source(self, kDVSDReadWidth / scale,
                               dv_sd_read_height(self->stream_type) / scale, Format::kBytesPerPixel);
}

// Configure of the types read straight from the source (0, 4, 5). A 360-wide
// source is coded half-size on type 0; the 50 Mb/s types always read 720.
template <class Format>
uint32_t dv_configure_input_default(DVInputConverter* self, const uint8_t* source,
                                    int32_t row_bytes, uint32_t width, uint32_t height) {
  dv_store_input_source(self, source, row_bytes, width, height);
  const bool half_size = width == kDVHalfSizeWidth && self->stream_type == kDVStream420_625;
  if (half_size) {
    self->fetch_macroblock = dv_fetch_macroblock_half_420<Format>;
    self->prefetch_macroblock = nullptr;
  }
  return dv_check_sd_source<Format>(self, half_size);
}

// Configure of the 4:1:1 types (2, 3): the strip path, or at width 360 the
// half-size fetch without preparation. The strip buffer is allocated on both
// paths, once the source is known to cover what the kernels read.
template <class Format>
uint32_t dv_configure_input_411(DVInputConverter* self, const uint8_t* source, int32_t row_bytes,
                                uint32_t width, uint32_t height) {
  dv_store_input_source(self, source, row_bytes, width, height);
  const bool half_size = width == kDVHalfSizeWidth;
  if (half_size) {
    self->fetch_macroblock = dv_fetch_macroblock_half_411<Format>;
    self->prepare_frame = dv_prepare_frame_none;
    self->prepare_lines = nullptr;
  }
  const uint32_t fits = dv_check_sd_source<Format>(self, half_size);
  return fits == kDVInputConfigured ? dv_allocate_strip_buffer(self) : fits;
}

template <class Format>
DVInputConverter* dv_create_input_converter(uint32_t stream_type) {
  DVInputConverter* self = dv_allocate_input_converter(stream_type);
  if (!self) return nullptr;
  switch (stream_type) {
    case kDVStream420_625:
      self->configure = dv_configure_input_default<Format>;
      self->fetch_macroblock = dv_fetch_macroblock_420<Format>;
      self->prefetch_macroblock = dv_prefetch_macroblock_16<Format, 16>;
      break;
    case kDVStream720_50:
    case kDVStream720_60:
    case kDVStream1080_50:
    case kDVStream1080_60:
      dv_install_hd_kernels<Format>(self, stream_type);
      break;
    case kDVStream50_625:
    case kDVStream50_525:
      self->configure = dv_configure_input_default<Format>;
      self->fetch_macroblock = dv_fetch_macroblock_dv50<Format>;
      self->prefetch_macroblock = dv_prefetch_macroblock_16<Format, 8>;
      break;
    case kDVStream411_625:
    case kDVStream411_525:
      self->configure = dv_configure_input_411<Format>;
      self->fetch_macroblock = dv_fetch_macroblock_411;
      self->prepare_frame = dv_prepare_frame_411<Format>;
      self->prepare_lines = dv_prepare_lines_411<Format>;
      break;
    default:  // any other type: configure refuses the frame
      break;
  }
  return self;
}

// --- named instances ---------------------------------------------------------

inline constexpr DVInputFetch dv_fetch_macroblock_420_vuya = dv_fetch_macroblock_420<DVSourceVuya>;
inline constexpr DVInputFetch dv_fetch_macroblock_420_vuya_over_black =
    dv_fetch_macroblock_420<DVSourceVuyaOverBlack>;
inline constexpr DVInputFetch dv_fetch_macroblock_420_uyvy = dv_fetch_macroblock_420<DVSourceUyvy>;
inline constexpr DVInputFetch dv_fetch_macroblock_420_uyvy_unclamped =
    dv_fetch_macroblock_420<DVSourceUyvyUnclamped>;
inline constexpr DVInputFetch dv_fetch_macroblock_420_yuy2 = dv_fetch_macroblock_420<DVSourceYuy2>;
inline constexpr DVInputFetch dv_fetch_macroblock_420_yuy2_unclamped =
    dv_fetch_macroblock_420<DVSourceYuy2Unclamped>;
inline constexpr DVInputFetch dv_fetch_macroblock_420_bgr3 = dv_fetch_macroblock_420<DVSourceBgr3>;
inline constexpr DVInputFetch dv_fetch_macroblock_420_bgr3_studio =
    dv_fetch_macroblock_420<DVSourceBgr3Studio>;
inline constexpr DVInputFetch dv_fetch_macroblock_420_bgr4 = dv_fetch_macroblock_420<DVSourceBgr4>;
inline constexpr DVInputFetch dv_fetch_macroblock_420_bgra_over_black =
    dv_fetch_macroblock_420<DVSourceBgraOverBlack>;
inline constexpr DVInputFetch dv_fetch_macroblock_420_bgr4_studio =
    dv_fetch_macroblock_420<DVSourceBgr4Studio>;
inline constexpr DVInputFetch dv_fetch_macroblock_420_bgr4_studio_over_black =
    dv_fetch_macroblock_420<DVSourceBgr4StudioOverBlack>;

inline constexpr DVInputFetch dv_fetch_macroblock_dv50_vuya = dv_fetch_macroblock_dv50<DVSourceVuya>;
inline constexpr DVInputFetch dv_fetch_macroblock_dv50_vuya_over_black =
    dv_fetch_macroblock_dv50<DVSourceVuyaOverBlack>;
inline constexpr DVInputFetch dv_fetch_macroblock_dv50_uyvy = dv_fetch_macroblock_dv50<DVSourceUyvy>;
inline constexpr DVInputFetch dv_fetch_macroblock_dv50_uyvy_unclamped =
    dv_fetch_macroblock_dv50<DVSourceUyvyUnclamped>;
inline constexpr DVInputFetch dv_fetch_macroblock_dv50_yuy2 = dv_fetch_macroblock_dv50<DVSourceYuy2>;
inline constexpr DVInputFetch dv_fetch_macroblock_dv50_yuy2_unclamped =
    dv_fetch_macroblock_dv50<DVSourceYuy2Unclamped>;
inline constexpr DVInputFetch dv_fetch_macroblock_dv50_bgr3 = dv_fetch_macroblock_dv50<DVSourceBgr3>;
inline constexpr DVInputFetch dv_fetch_macroblock_dv50_bgr3_studio =
    dv_fetch_macroblock_dv50<DVSourceBgr3Studio>;
inline constexpr DVInputFetch dv_fetch_macroblock_dv50_bgr4 = dv_fetch_macroblock_dv50<DVSourceBgr4>;
inline constexpr DVInputFetch dv_fetch_macroblock_dv50_bgra_over_black =
    dv_fetch_macroblock_dv50<DVSourceBgraOverBlack>;
inline constexpr DVInputFetch dv_fetch_macroblock_dv50_bgr4_studio =
    dv_fetch_macroblock_dv50<DVSourceBgr4Studio>;
inline constexpr DVInputFetch dv_fetch_macroblock_dv50_bgr4_studio_over_black =
    dv_fetch_macroblock_dv50<DVSourceBgr4StudioOverBlack>;
