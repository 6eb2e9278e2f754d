// The operations every output converter shares: the record's life, placing
// the picture in the destination and checking that the destination holds
// it, border lines, and the 4:1:1 strip work buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dv/core/converters.h"
#include "dv/core/strip_layout.h"
#include "dv/output/output_geometry.h"

// Zeroed record with the shared operations and the factory's arguments; null
// when out of memory.
DVOutputConverter* dv_allocate_output_converter(uint32_t stream_type, uint32_t half_size, uint32_t letterbox);
uint32_t dv_release_output_buffer(DVOutputConverter* self);
void dv_destroy_output_converter(DVOutputConverter* self);

// Common head of every configure: stores the geometry, the buffer start and
// the picture origin (buffer start plus the top border).
void dv_store_output_destination(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                 uint32_t width, uint32_t height);
// kDVOutputConfigured when the destination holds `footprint` below the
// picture origin at `bytes_per_pixel`; kDVOutputBadDestination otherwise.
uint32_t dv_check_output_destination(const DVOutputConverter* self, DVOutputFootprint footprint,
                                     int bytes_per_pixel);
// Whether the record's store squeezes for letterbox (see dv_letterbox_squeezes).
bool dv_output_squeezes(const DVOutputConverter* self);

// Whether this processor streams a part-filled cache line past the cache as
// fast as a whole one. Decoding's stores write 32-byte runs, half a line
// beside another macroblock's: AMD processors stream them well, and there 8
// workers lost a third with ordinary stores (the line travels between the
// processors decoding its two halves), while an Intel Xeon took twice the
// decode time streaming them, on one worker as on eight. Where this is false,
// part-filled lines are stored plainly. Inline: the half-size widening
// stores ask it per store.
inline bool dv_streams_part_lines() {
  static const bool streams = __builtin_cpu_is("amd");
  return streams;
}

inline uint8_t* dv_output_row(uint8_t* base, int32_t row_bytes, uint32_t row) {
  return base + static_cast<ptrdiff_t>(row) * row_bytes;
}

// Default finish_frame of the SD direct paths: black border lines with fill_line.
void dv_finish_output_borders(DVOutputConverter* self);
// configure of a stream type the converters do not know: fails every frame.
uint32_t dv_configure_output_invalid(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                     uint32_t width, uint32_t height);
// finish_frame of the HD direct paths: nothing to do.
void dv_finish_frame_none(DVOutputConverter* self);

// ---- 4:1:1 strip work buffer -------------------------------------------------
//
// One strip per 8 coded lines, 23 slots of 384 bytes per strip; slot k holds
// pixels 32k..32k+31 of the strip's lines as eight 48-byte line records (32
// Y, 8 Cb, 8 Cr). Slot 22, the right edge, holds 16 pixels: Y 0-15 and
// chroma samples 0-3, then sample 3 repeated. Behind the strips lies one
// "filled" byte per macroblock, so the frame pass leaves alone what no
// macroblock stored (damaged macroblocks keep the destination's pixels). The
// bytes are in frame order, not picture order: each worker's macroblocks are
// a run of consecutive segments, so each worker marks its own run, and the
// workers do not pass the flags' cache lines between them.
inline constexpr uint32_t kDVStripEdgeSlot = 22;

inline uint32_t dv_strip_count(uint32_t stream_type) {
  return dv_sd_coded_height(stream_type) / 8;
}
inline uint8_t* dv_strip_slot(uint8_t* strips, uint32_t strip, uint32_t slot) {
  return strips + strip * kDVStripBytes + slot * kDVSlotBytes;
}
// The filled flags, one per macroblock in frame order.
uint8_t* dv_strip_filled_flags(const DVOutputConverter* self);
// For every slot of every strip (strip x 23 + slot), the frame-order number
// of the macroblock that fills it (a right-edge macroblock fills the edge
// slots of two strips); null for a stream type that is not 4:1:1.
const uint16_t* dv_strip_slot_macroblocks(uint32_t stream_type);

// Allocates the strip buffer for the stream type's coded lines (every strip a
// macroblock can fill) and clears the filled flags; kDVOutputNoMemory when
// the allocation fails.
uint32_t dv_allocate_strip_buffer(DVOutputConverter* self);
// store_macroblock of every format's 4:1:1 full-size path.
void dv_store_macroblock_411(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb);

// Interpolates one chroma row of a slot to one sample per pixel: 32
// samples, row sample i landing on pixel 4i. `window` holds the left
// neighbour, the row's 8 samples, the right neighbour and the sample after
// it (11 bytes; 16 must be readable). SSE2; the reference below gives the
// same bytes.
void dv_widen_chroma_411_row(uint8_t* out, const uint8_t* window);
void dv_widen_chroma_411_row_reference(uint8_t* out, const uint8_t* window);

// The window of a slot's chroma row (8 samples at `offset` in the line
// record `line`). `before` and `after` are the same line record of the
// neighbouring slots, or null where there is none to read: the row's own end
// sample stands in.
void dv_chroma_411_window(uint8_t* window, const uint8_t* line, const uint8_t* before, const uint8_t* after,
                          uint32_t offset);
