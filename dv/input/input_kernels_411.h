// The converter operations of the 4:1:1 strip path and of the half-size
// fetches, as templates over the source format traits, and their named
// instances.
#pragma once

#include <cstdint>
#include <type_traits>

#include "dv/core/converters.h"
#include "dv/input/half_fetch.h"
#include "dv/input/source_formats.h"
#include "dv/input/source_rows_sse2.h"
#include "dv/input/strip_411.h"

// The preparation of lines first .. end - 1: AVX-512 or AVX2 for the packed
// 4:2:2 formats where the processor has it, else the chunk converter's pass.
template <class Format>
void dv_prepare_strip_lines_of(const DVSourcePicture& source, uint32_t height, uint32_t first, uint32_t end,
                               uint8_t* aligned) {
  using Chunk = typename DV411ChunkOf<Format>::type;
  // The test is made at compile time. For a format whose chunk uses another decimator the two AVX
  // calls are discarded, so those templates are not instantiated for it.
  if constexpr (std::is_same_v<typename Chunk::Decimator, DVDecimate3Tap>) {
    // The wider set is tried first: processors with AVX-512 normally have AVX2 as well, so testing
    // AVX2 first would hide this path.
    if (dv_strip_411_has_avx512()) return dv_prepare_strip_lines_avx512<Format>(source, height, first, end, aligned);
    if (dv_strip_411_has_avx2()) return dv_prepare_strip_lines_avx2<Format>(source, height, first, end, aligned);
  }
  // Reached by the formats with another decimator, and by the 3-tap ones when neither processor
  // test succeeds. The three passes take the same arguments, so callers need not know which one
  // ran.
  dv_prepare_strip_lines<Chunk>(source, height, first, end, aligned);
}

template <class Format>
void dv_prepare_frame_411(DVInputConverter* self) {
  dv_prepare_strip_lines_of<Format>({self->source, self->row_bytes}, self->height, 0, self->height,
                                    self->aligned_work_buffer);
}

// The same pass over one worker's band of rows: the workers fill the strip
// buffer together before any of them fetches.
template <class Format>
void dv_prepare_lines_411(DVInputConverter* self, uint32_t first_row, uint32_t row_count) {
  dv_prepare_strip_lines_of<Format>({self->source, self->row_bytes}, self->height, first_row,
                                    first_row + row_count, self->aligned_work_buffer);
}

// Reads the source directly, with no work buffer involved. dv_configure_input_default installs it
// for a 360-wide kDVStream420_625 source and clears the prefetch slot, whose 16 x 16 prefetch
// belongs to the full-size fetch.
template <class Format>
void dv_fetch_macroblock_half_420(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  // The signed row size goes through as stored, which keeps the direction of bottom-up sources.
  // The macroblock is dereferenced here, so mb must not be null.
  dv_fetch_half_420<DVRowsSSE2<Format>>({self->source, self->row_bytes}, x, y, *mb);
}

// The counterpart for both 4:1:1 types at width 360. It is paired with an empty prepare_frame and
// a null prepare_lines, so it must not rely on strip contents, although configure allocates the
// strip buffer on this path too.
template <class Format>
void dv_fetch_macroblock_half_411(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  dv_fetch_half_411<DVRowsSSE2<Format>>({self->source, self->row_bytes}, x, y, *mb);
}

// Allocates the strip buffer for the converter's height and sets both work
// buffer fields: kDVInputConfigured, or kDVInputNoMemory with both left null.
uint32_t dv_allocate_strip_buffer(DVInputConverter* self);

// --- named instances ---------------------------------------------------------

using DVInputPrepareFrame = decltype(DVInputConverter::prepare_frame);

// Each name is a constant pointer to the same instantiation that the factory stores in the record.
// The pointer type is taken from the record's field, so a change to that field's signature stops
// these lines compiling until the template follows.
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_vuya = dv_prepare_frame_411<DVSourceVuya>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_vuya_over_black =
    dv_prepare_frame_411<DVSourceVuyaOverBlack>;
// One instance serves all processors: the AVX tests run inside the pass on each call, so the
// pointer does not depend on the machine.
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_uyvy = dv_prepare_frame_411<DVSourceUyvy>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_uyvy_unclamped =
    dv_prepare_frame_411<DVSourceUyvyUnclamped>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_yuy2 = dv_prepare_frame_411<DVSourceYuy2>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_yuy2_unclamped =
    dv_prepare_frame_411<DVSourceYuy2Unclamped>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_bgr3 = dv_prepare_frame_411<DVSourceBgr3>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_bgr3_studio =
    dv_prepare_frame_411<DVSourceBgr3Studio>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_bgr4 = dv_prepare_frame_411<DVSourceBgr4>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_bgra_over_black =
    dv_prepare_frame_411<DVSourceBgraOverBlack>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_bgr4_studio =
    dv_prepare_frame_411<DVSourceBgr4Studio>;
inline constexpr DVInputPrepareFrame dv_prepare_frame_411_bgr4_studio_over_black =
    dv_prepare_frame_411<DVSourceBgr4StudioOverBlack>;

using DVInputHalfFetch = decltype(DVInputConverter::fetch_macroblock);

// This group and the 4:1:1 one below share the type of the fetch_macroblock slot, so configure can
// install either without a cast.
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_vuya =
    dv_fetch_macroblock_half_420<DVSourceVuya>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_vuya_over_black =
    dv_fetch_macroblock_half_420<DVSourceVuyaOverBlack>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_uyvy =
    dv_fetch_macroblock_half_420<DVSourceUyvy>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_uyvy_unclamped =
    dv_fetch_macroblock_half_420<DVSourceUyvyUnclamped>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_yuy2 =
    dv_fetch_macroblock_half_420<DVSourceYuy2>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_yuy2_unclamped =
    dv_fetch_macroblock_half_420<DVSourceYuy2Unclamped>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_bgr3 =
    dv_fetch_macroblock_half_420<DVSourceBgr3>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_bgr3_studio =
    dv_fetch_macroblock_half_420<DVSourceBgr3Studio>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_bgr4 =
    dv_fetch_macroblock_half_420<DVSourceBgr4>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_bgra_over_black =
    dv_fetch_macroblock_half_420<DVSourceBgraOverBlack>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_bgr4_studio =
    dv_fetch_macroblock_half_420<DVSourceBgr4Studio>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_420_bgr4_studio_over_black =
    dv_fetch_macroblock_half_420<DVSourceBgr4StudioOverBlack>;

// The 625- and 525-line types share these instances. Their difference lies in dv_check_sd_source,
// which at half size asks for 240 rows on a 525-line type and 288 otherwise.
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_vuya =
    dv_fetch_macroblock_half_411<DVSourceVuya>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_vuya_over_black =
    dv_fetch_macroblock_half_411<DVSourceVuyaOverBlack>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_uyvy =
    dv_fetch_macroblock_half_411<DVSourceUyvy>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_uyvy_unclamped =
    dv_fetch_macroblock_half_411<DVSourceUyvyUnclamped>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_yuy2 =
    dv_fetch_macroblock_half_411<DVSourceYuy2>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_yuy2_unclamped =
    dv_fetch_macroblock_half_411<DVSourceYuy2Unclamped>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_bgr3 =
    dv_fetch_macroblock_half_411<DVSourceBgr3>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_bgr3_studio =
    dv_fetch_macroblock_half_411<DVSourceBgr3Studio>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_bgr4 =
    dv_fetch_macroblock_half_411<DVSourceBgr4>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_bgra_over_black =
    dv_fetch_macroblock_half_411<DVSourceBgraOverBlack>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_bgr4_studio =
    dv_fetch_macroblock_half_411<DVSourceBgr4Studio>;
inline constexpr DVInputHalfFetch dv_fetch_macroblock_half_411_bgr4_studio_over_black =
    dv_fetch_macroblock_half_411<DVSourceBgr4StudioOverBlack>;
