// The DVCPRO HD input converter operations over the source format traits:
// configure by source width (the coded width reads the source directly, the
// full HD width narrows it through the work buffer), the line preparation
// and its whole-frame companion, the fetches, and their named instances.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "dv/core/converters.h"
#include "dv/core/stream_type.h"
#include "dv/input/hd_input.h"
#include "dv/input/input_converters.h"
#include "dv/input/source_rows_sse2.h"

using DVInputFetchHD = void (*)(DVInputConverter*, uint32_t, uint32_t, DVMacroblock*);
using DVInputPrepareLines = void (*)(DVInputConverter*, uint32_t, uint32_t);
using DVInputPrepareFrame = void (*)(DVInputConverter*);

// Shared with every input converter (input_converter.cpp).
void dv_prepare_frame_none(DVInputConverter* self);
// Declared here as well as in input_kernels.h, because that header includes this one before its
// own declarations. The call below has no template-dependent arguments, so the name must be
// visible where the template is written. Keep both declarations identical.
void dv_store_input_source(DVInputConverter* self, const uint8_t* source, int32_t row_bytes, uint32_t width,
                           uint32_t height);
// Tests the fields that dv_store_input_source filled in, so configure calls that one first; the
// other order would judge the previous source.
uint32_t dv_check_input_source(const DVInputConverter* self, uint32_t read_width, uint32_t read_height,
                               int bytes_per_pixel);

// Fetches out of the planar work buffer, the same for every source variant
// (hd_work_fetch.cpp).
void dv_fetch_macroblock_720p_work(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb);
// The work fetches differ by geometry but not by format, because the narrowing pass has already
// brought the source to one planar form. That lets them be plain functions, while the direct
// fetches are templates over both.
void dv_fetch_macroblock_1080i60_work(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb);
// A work fetch and the prepare pass in the same record must belong to the same geometry, since one
// reads the buffer that the other fills.
void dv_fetch_macroblock_1080i50_work(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb);

// Allocates the geometry's work buffer (16-byte aligned planes);
// kDVInputNoMemory when that fails.
uint32_t dv_allocate_hd_work_buffer(DVInputConverter* self, const DVHDInputGeometry& geometry);

// Narrows row_count source rows, starting at first_row, into the work buffer. G is a reference
// template parameter, so the geometry is fixed at compile time and must be an object with static
// storage. Calls on different bands can fill one frame together, but a fetch needs the rows it
// reads to be prepared before it runs.
template <class Format, const DVHDInputGeometry& G>
void dv_prepare_lines_hd(DVInputConverter* self, uint32_t first_row, uint32_t row_count) {
  // Unlike the 4:1:1 pass, this one is given a row count and not an end row. The buffer comes from
  // configure at the full HD width; on the coded-width path it is null, and the prepare_lines slot
  // is cleared with it.
  dv_prepare_hd_lines<DVRowsSSE2<Format>, G>({self->source, self->row_bytes}, self->aligned_work_buffer,
                                             first_row, row_count);
}

template <class Format, const DVHDInputGeometry& G>
void dv_prepare_frame_hd(DVInputConverter* self) {
  // Uses G.height and not self->height: configure accepts a taller source, and rows past the
  // geometry's height are left out.
  dv_prepare_lines_hd<Format, G>(self, 0, G.height);
}

// Builds the macroblock straight from the source rows, with no pass before it. Configure installs
// it only when the source width equals G.coded_width.
template <class Format, const DVHDInputGeometry& G>
void dv_fetch_macroblock_hd_direct(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  dv_fetch_hd_direct<DVRowsSSE2<Format>, G>({self->source, self->row_bytes}, x, y, *mb);
}

// The rows the direct fetch reads: 16 x 16 pixels, or 32 x 8 on the bottom row.
template <class Format, const DVHDInputGeometry& G>
void dv_prefetch_macroblock_hd_direct(const DVInputConverter* self, uint32_t x, uint32_t y) {
  // Both shapes cover 256 pixels. With a 4-byte format the wide case asks for 8 rows of 128 bytes
  // and the other for 16 rows of 64, which is 1024 bytes either way.
  const bool wide = dv_hd_halves_side_by_side(G, y);
  // The shape should follow what the direct fetch reads. A mismatch would cost speed but not alter
  // the picture, since nothing is written to a macroblock here.
  dv_prefetch_source_rows({self->source, self->row_bytes}, x, y, wide ? 8 : 16,
                          (wide ? 32 : 16) * Format::kBytesPerPixel, Format::kBytesPerPixel);
}

// Configure of one HD geometry. At the coded width the direct fetch replaces
// the factory's work-buffer path; at the full HD width the work buffer is
// allocated. Any other width, or a source smaller than what the kernels
// read, is refused before anything is allocated.
template <class Format, const DVHDInputGeometry& G>
uint32_t dv_configure_input_hd(DVInputConverter* self, const uint8_t* source, int32_t row_bytes,
                               uint32_t width, uint32_t height) {
  // Comes before the width test because dv_check_input_source reads these fields; a refused frame
  // therefore leaves its source in the record as well.
  dv_store_input_source(self, source, row_bytes, width, height);
  if (width == G.coded_width) {
    // The factory installed the work-buffer fetch, which would read planes that this path does not
    // fill.
    self->fetch_macroblock = dv_fetch_macroblock_hd_direct<Format, G>;
    // The factory leaves this slot null for HD, since the work fetches do not read the source rows
    // that it would prefetch.
    self->prefetch_macroblock = dv_prefetch_macroblock_hd_direct<Format, G>;
    // An empty function and not null, so a call through the slot simply does nothing.
    self->prepare_frame = dv_prepare_frame_none;
    // There is no work to split into bands here. Keeping the factory's function would let the
    // narrowing pass run on the null buffer set below.
    self->prepare_lines = nullptr;
    // Only the working pointer is cleared. The owning one, raw_work_buffer, is untouched, so
    // dv_release_input_buffer can still free what it holds.
    self->aligned_work_buffer = nullptr;
    // The width already matches, so what can still fail is a null source, a height below G.height
    // or a row span under coded_width * kBytesPerPixel. The direct slots stay installed even then.
    return dv_check_input_source(self, G.coded_width, G.height, Format::kBytesPerPixel);
  }
  // Widths between the coded and the full one are refused too, whatever the height.
  if (width != G.full_width) return kDVInputUnsupported;
  // The narrowing pass reads full-width rows, so the bound is G.full_width and not the coded width
  // that it produces.
  const uint32_t fits = dv_check_input_source(self, G.full_width, G.height, Format::kBytesPerPixel);
  // A source error takes precedence over kDVInputNoMemory; once the source fits, the allocation's
  // own result is returned.
  return fits == kDVInputConfigured ? dv_allocate_hd_work_buffer(self, G) : fits;
}

// Fills the slots of the work-buffer path. prefetch_macroblock is not among them and stays null
// from the zeroed record until the coded-width path sets it. The fetch comes in as an argument
// because it is a separate plain function for each geometry and cannot be derived from G.
template <class Format, const DVHDInputGeometry& G>
void dv_install_hd_geometry(DVInputConverter* self, DVInputFetchHD work_fetch) {
  // Replaces the refusing default from dv_allocate_input_converter. Using the same G for all three
  // templates ties the widths that configure accepts to the geometry of the passes.
  self->configure = dv_configure_input_hd<Format, G>;
  self->fetch_macroblock = work_fetch;
  self->prepare_frame = dv_prepare_frame_hd<Format, G>;
  // Both prepare slots run the same narrowing code, so a frame needs one or the other: a single
  // prepare_frame call, or bands through this slot that together cover G.height rows.
  self->prepare_lines = dv_prepare_lines_hd<Format, G>;
}

// The factory's slots for an HD stream type: the work-buffer path, which
// configure may swap for the direct one.
template <class Format>
void dv_install_hd_kernels(DVInputConverter* self, uint32_t stream_type) {
  switch (stream_type) {
    // Both 720-line types share one geometry and one work fetch, so they differ in nothing that
    // this converter does.
    case kDVStream720_50:
    case kDVStream720_60:
      dv_install_hd_geometry<Format, kDVHDInput720p>(self, dv_fetch_macroblock_720p_work);
      break;
    case kDVStream1080_60:
      dv_install_hd_geometry<Format, kDVHDInput1080i60>(self, dv_fetch_macroblock_1080i60_work);
      break;
    // Serves kDVStream1080_50, the one HD type from dv_create_input_converter not named above. A
    // further type routed here would silently get this geometry, so it needs its own case if its
    // geometry differs.
    default:
      dv_install_hd_geometry<Format, kDVHDInput1080i50>(self, dv_fetch_macroblock_1080i50_work);
      break;
  }
}

// --- named instances ---------------------------------------------------------

inline constexpr DVInputPrepareLines dv_prepare_lines_720p_vuya =
    dv_prepare_lines_hd<DVSourceVuya, kDVHDInput720p>;
// Initialising the pointer instantiates the whole pass for this format, so a format type that
// lacks a member the pass needs stops the build wherever this header is included.
inline constexpr DVInputPrepareLines dv_prepare_lines_720p_vuya_over_black =
    dv_prepare_lines_hd<DVSourceVuyaOverBlack, kDVHDInput720p>;
inline constexpr DVInputPrepareLines dv_prepare_lines_720p_uyvy =
    dv_prepare_lines_hd<DVSourceUyvy, kDVHDInput720p>;
inline constexpr DVInputPrepareLines dv_prepare_lines_720p_uyvy_unclamped =
    dv_prepare_lines_hd<DVSourceUyvyUnclamped, kDVHDInput720p>;
inline constexpr DVInputPrepareLines dv_prepare_lines_720p_yuy2 =
    dv_prepare_lines_hd<DVSourceYuy2, kDVHDInput720p>;
inline constexpr DVInputPrepareLines dv_prepare_lines_720p_yuy2_unclamped =
    dv_prepare_lines_hd<DVSourceYuy2Unclamped, kDVHDInput720p>;
inline constexpr DVInputPrepareLines dv_prepare_lines_720p_bgr3 =
    dv_prepare_lines_hd<DVSourceBgr3, kDVHDInput720p>;
inline constexpr DVInputPrepareLines dv_prepare_lines_720p_bgr3_studio =
    dv_prepare_lines_hd<DVSourceBgr3Studio, kDVHDInput720p>;
inline constexpr DVInputPrepareLines dv_prepare_lines_720p_bgr4 =
    dv_prepare_lines_hd<DVSourceBgr4, kDVHDInput720p>;
inline constexpr DVInputPrepareLines dv_prepare_lines_720p_bgra_over_black =
    dv_prepare_lines_hd<DVSourceBgraOverBlack, kDVHDInput720p>;
inline constexpr DVInputPrepareLines dv_prepare_lines_720p_bgr4_studio =
    dv_prepare_lines_hd<DVSourceBgr4Studio, kDVHDInput720p>;
inline constexpr DVInputPrepareLines dv_prepare_lines_720p_bgr4_studio_over_black =
    dv_prepare_lines_hd<DVSourceBgr4StudioOverBlack, kDVHDInput720p>;

// Repeats the twelve formats of the 720p group for the geometry of kDVStream1080_60. A format
// added to one group needs a line in the others to keep the set complete.
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_vuya =
    dv_prepare_lines_hd<DVSourceVuya, kDVHDInput1080i60>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_vuya_over_black =
    dv_prepare_lines_hd<DVSourceVuyaOverBlack, kDVHDInput1080i60>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_uyvy =
    dv_prepare_lines_hd<DVSourceUyvy, kDVHDInput1080i60>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_uyvy_unclamped =
    dv_prepare_lines_hd<DVSourceUyvyUnclamped, kDVHDInput1080i60>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_yuy2 =
    dv_prepare_lines_hd<DVSourceYuy2, kDVHDInput1080i60>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_yuy2_unclamped =
    dv_prepare_lines_hd<DVSourceYuy2Unclamped, kDVHDInput1080i60>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_bgr3 =
    dv_prepare_lines_hd<DVSourceBgr3, kDVHDInput1080i60>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_bgr3_studio =
    dv_prepare_lines_hd<DVSourceBgr3Studio, kDVHDInput1080i60>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_bgr4 =
    dv_prepare_lines_hd<DVSourceBgr4, kDVHDInput1080i60>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_bgra_over_black =
    dv_prepare_lines_hd<DVSourceBgraOverBlack, kDVHDInput1080i60>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_bgr4_studio =
    dv_prepare_lines_hd<DVSourceBgr4Studio, kDVHDInput1080i60>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i60_bgr4_studio_over_black =
    dv_prepare_lines_hd<DVSourceBgr4StudioOverBlack, kDVHDInput1080i60>;

// These match what the default case of dv_install_hd_kernels puts in the prepare_lines slot.
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_vuya =
    dv_prepare_lines_hd<DVSourceVuya, kDVHDInput1080i50>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_vuya_over_black =
    dv_prepare_lines_hd<DVSourceVuyaOverBlack, kDVHDInput1080i50>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_uyvy =
    dv_prepare_lines_hd<DVSourceUyvy, kDVHDInput1080i50>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_uyvy_unclamped =
    dv_prepare_lines_hd<DVSourceUyvyUnclamped, kDVHDInput1080i50>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_yuy2 =
    dv_prepare_lines_hd<DVSourceYuy2, kDVHDInput1080i50>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_yuy2_unclamped =
    dv_prepare_lines_hd<DVSourceYuy2Unclamped, kDVHDInput1080i50>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_bgr3 =
    dv_prepare_lines_hd<DVSourceBgr3, kDVHDInput1080i50>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_bgr3_studio =
    dv_prepare_lines_hd<DVSourceBgr3Studio, kDVHDInput1080i50>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_bgr4 =
    dv_prepare_lines_hd<DVSourceBgr4, kDVHDInput1080i50>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_bgra_over_black =
    dv_prepare_lines_hd<DVSourceBgraOverBlack, kDVHDInput1080i50>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_bgr4_studio =
    dv_prepare_lines_hd<DVSourceBgr4Studio, kDVHDInput1080i50>;
inline constexpr DVInputPrepareLines dv_prepare_lines_1080i50_bgr4_studio_over_black =
    dv_prepare_lines_hd<DVSourceBgr4StudioOverBlack, kDVHDInput1080i50>;

// Equivalent to the prepare_lines instance of the same format called with first row 0 and the
// geometry's height, so running both for one frame would narrow it twice.
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_vuya =
    dv_prepare_frame_hd<DVSourceVuya, kDVHDInput720p>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_vuya_over_black =
    dv_prepare_frame_hd<DVSourceVuyaOverBlack, kDVHDInput720p>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_uyvy =
    dv_prepare_frame_hd<DVSourceUyvy, kDVHDInput720p>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_uyvy_unclamped =
    dv_prepare_frame_hd<DVSourceUyvyUnclamped, kDVHDInput720p>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_yuy2 =
    dv_prepare_frame_hd<DVSourceYuy2, kDVHDInput720p>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_yuy2_unclamped =
    dv_prepare_frame_hd<DVSourceYuy2Unclamped, kDVHDInput720p>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_bgr3 =
    dv_prepare_frame_hd<DVSourceBgr3, kDVHDInput720p>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_bgr3_studio =
    dv_prepare_frame_hd<DVSourceBgr3Studio, kDVHDInput720p>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_bgr4 =
    dv_prepare_frame_hd<DVSourceBgr4, kDVHDInput720p>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_bgra_over_black =
    dv_prepare_frame_hd<DVSourceBgraOverBlack, kDVHDInput720p>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_bgr4_studio =
    dv_prepare_frame_hd<DVSourceBgr4Studio, kDVHDInput720p>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_720p_bgr4_studio_over_black =
    dv_prepare_frame_hd<DVSourceBgr4StudioOverBlack, kDVHDInput720p>;

// The row count is part of the instance, through its geometry argument, so these take nothing but
// the record.
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_vuya =
    dv_prepare_frame_hd<DVSourceVuya, kDVHDInput1080i60>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_vuya_over_black =
    dv_prepare_frame_hd<DVSourceVuyaOverBlack, kDVHDInput1080i60>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_uyvy =
    dv_prepare_frame_hd<DVSourceUyvy, kDVHDInput1080i60>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_uyvy_unclamped =
    dv_prepare_frame_hd<DVSourceUyvyUnclamped, kDVHDInput1080i60>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_yuy2 =
    dv_prepare_frame_hd<DVSourceYuy2, kDVHDInput1080i60>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_yuy2_unclamped =
    dv_prepare_frame_hd<DVSourceYuy2Unclamped, kDVHDInput1080i60>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_bgr3 =
    dv_prepare_frame_hd<DVSourceBgr3, kDVHDInput1080i60>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_bgr3_studio =
    dv_prepare_frame_hd<DVSourceBgr3Studio, kDVHDInput1080i60>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_bgr4 =
    dv_prepare_frame_hd<DVSourceBgr4, kDVHDInput1080i60>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_bgra_over_black =
    dv_prepare_frame_hd<DVSourceBgraOverBlack, kDVHDInput1080i60>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_bgr4_studio =
    dv_prepare_frame_hd<DVSourceBgr4Studio, kDVHDInput1080i60>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i60_bgr4_studio_over_black =
    dv_prepare_frame_hd<DVSourceBgr4StudioOverBlack, kDVHDInput1080i60>;

// Like the line passes, these write to aligned_work_buffer, so they may run only after configure
// has accepted a source of the full HD width.
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_vuya =
    dv_prepare_frame_hd<DVSourceVuya, kDVHDInput1080i50>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_vuya_over_black =
    dv_prepare_frame_hd<DVSourceVuyaOverBlack, kDVHDInput1080i50>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_uyvy =
    dv_prepare_frame_hd<DVSourceUyvy, kDVHDInput1080i50>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_uyvy_unclamped =
    dv_prepare_frame_hd<DVSourceUyvyUnclamped, kDVHDInput1080i50>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_yuy2 =
    dv_prepare_frame_hd<DVSourceYuy2, kDVHDInput1080i50>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_yuy2_unclamped =
    dv_prepare_frame_hd<DVSourceYuy2Unclamped, kDVHDInput1080i50>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_bgr3 =
    dv_prepare_frame_hd<DVSourceBgr3, kDVHDInput1080i50>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_bgr3_studio =
    dv_prepare_frame_hd<DVSourceBgr3Studio, kDVHDInput1080i50>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_bgr4 =
    dv_prepare_frame_hd<DVSourceBgr4, kDVHDInput1080i50>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_bgra_over_black =
    dv_prepare_frame_hd<DVSourceBgraOverBlack, kDVHDInput1080i50>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_bgr4_studio =
    dv_prepare_frame_hd<DVSourceBgr4Studio, kDVHDInput1080i50>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_1080i50_bgr4_studio_over_black =
    dv_prepare_frame_hd<DVSourceBgr4StudioOverBlack, kDVHDInput1080i50>;

// Configure, not the factory, installs these, once it sees a source of the coded width. Both
// 720-line stream types use them.
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_vuya =
    dv_fetch_macroblock_hd_direct<DVSourceVuya, kDVHDInput720p>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_vuya_over_black =
    dv_fetch_macroblock_hd_direct<DVSourceVuyaOverBlack, kDVHDInput720p>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_uyvy =
    dv_fetch_macroblock_hd_direct<DVSourceUyvy, kDVHDInput720p>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_uyvy_unclamped =
    dv_fetch_macroblock_hd_direct<DVSourceUyvyUnclamped, kDVHDInput720p>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_yuy2 =
    dv_fetch_macroblock_hd_direct<DVSourceYuy2, kDVHDInput720p>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_yuy2_unclamped =
    dv_fetch_macroblock_hd_direct<DVSourceYuy2Unclamped, kDVHDInput720p>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_bgr3 =
    dv_fetch_macroblock_hd_direct<DVSourceBgr3, kDVHDInput720p>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_bgr3_studio =
    dv_fetch_macroblock_hd_direct<DVSourceBgr3Studio, kDVHDInput720p>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_bgr4 =
    dv_fetch_macroblock_hd_direct<DVSourceBgr4, kDVHDInput720p>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_bgra_over_black =
    dv_fetch_macroblock_hd_direct<DVSourceBgraOverBlack, kDVHDInput720p>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_bgr4_studio =
    dv_fetch_macroblock_hd_direct<DVSourceBgr4Studio, kDVHDInput720p>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_720p_direct_bgr4_studio_over_black =
    dv_fetch_macroblock_hd_direct<DVSourceBgr4StudioOverBlack, kDVHDInput720p>;

// One instance per format is needed here, unlike the work fetches, because the pixels are still in
// the source's own layout.
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_vuya =
    dv_fetch_macroblock_hd_direct<DVSourceVuya, kDVHDInput1080i60>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_vuya_over_black =
    dv_fetch_macroblock_hd_direct<DVSourceVuyaOverBlack, kDVHDInput1080i60>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_uyvy =
    dv_fetch_macroblock_hd_direct<DVSourceUyvy, kDVHDInput1080i60>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_uyvy_unclamped =
    dv_fetch_macroblock_hd_direct<DVSourceUyvyUnclamped, kDVHDInput1080i60>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_yuy2 =
    dv_fetch_macroblock_hd_direct<DVSourceYuy2, kDVHDInput1080i60>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_yuy2_unclamped =
    dv_fetch_macroblock_hd_direct<DVSourceYuy2Unclamped, kDVHDInput1080i60>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_bgr3 =
    dv_fetch_macroblock_hd_direct<DVSourceBgr3, kDVHDInput1080i60>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_bgr3_studio =
    dv_fetch_macroblock_hd_direct<DVSourceBgr3Studio, kDVHDInput1080i60>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_bgr4 =
    dv_fetch_macroblock_hd_direct<DVSourceBgr4, kDVHDInput1080i60>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_bgra_over_black =
    dv_fetch_macroblock_hd_direct<DVSourceBgraOverBlack, kDVHDInput1080i60>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_bgr4_studio =
    dv_fetch_macroblock_hd_direct<DVSourceBgr4Studio, kDVHDInput1080i60>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i60_direct_bgr4_studio_over_black =
    dv_fetch_macroblock_hd_direct<DVSourceBgr4StudioOverBlack, kDVHDInput1080i60>;

// Of the record these use only source and row_bytes, so a null aligned_work_buffer does not matter
// to them.
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_vuya =
    dv_fetch_macroblock_hd_direct<DVSourceVuya, kDVHDInput1080i50>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_vuya_over_black =
    dv_fetch_macroblock_hd_direct<DVSourceVuyaOverBlack, kDVHDInput1080i50>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_uyvy =
    dv_fetch_macroblock_hd_direct<DVSourceUyvy, kDVHDInput1080i50>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_uyvy_unclamped =
    dv_fetch_macroblock_hd_direct<DVSourceUyvyUnclamped, kDVHDInput1080i50>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_yuy2 =
    dv_fetch_macroblock_hd_direct<DVSourceYuy2, kDVHDInput1080i50>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_yuy2_unclamped =
    dv_fetch_macroblock_hd_direct<DVSourceYuy2Unclamped, kDVHDInput1080i50>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_bgr3 =
    dv_fetch_macroblock_hd_direct<DVSourceBgr3, kDVHDInput1080i50>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_bgr3_studio =
    dv_fetch_macroblock_hd_direct<DVSourceBgr3Studio, kDVHDInput1080i50>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_bgr4 =
    dv_fetch_macroblock_hd_direct<DVSourceBgr4, kDVHDInput1080i50>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_bgra_over_black =
    dv_fetch_macroblock_hd_direct<DVSourceBgraOverBlack, kDVHDInput1080i50>;
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_bgr4_studio =
    dv_fetch_macroblock_hd_direct<DVSourceBgr4Studio, kDVHDInput1080i50>;
// Used when studio-range BGR4 comes with the alpha-over-black flag. The flag is settled when the
// factory is picked, so it is not tested again for each macroblock.
inline constexpr DVInputFetchHD dv_fetch_macroblock_1080i50_direct_bgr4_studio_over_black =
    dv_fetch_macroblock_hd_direct<DVSourceBgr4StudioOverBlack, kDVHDInput1080i50>;
