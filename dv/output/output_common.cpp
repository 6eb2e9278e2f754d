#include "dv/output/output_common.h"

#include <cstdlib>
#include <cstring>

#include "dv/output/output_converters.h"

DVOutputConverter* dv_allocate_output_converter(uint32_t stream_type, uint32_t half_size,
                                                uint32_t letterbox) {
  auto* self = static_cast<DVOutputConverter*>(std::calloc(1, sizeof(DVOutputConverter)));
  if (!self) return nullptr;
  self->release_buffer = dv_release_output_buffer;
  self->destroy = dv_destroy_output_converter;
  self->stream_type = stream_type;
  self->half_size = half_size ? 1 : 0;
  self->letterbox = letterbox;
  return self;
}

uint32_t dv_release_output_buffer(DVOutputConverter* self) {
  if (self->raw_work_buffer) {
    std::free(self->raw_work_buffer);
    self->raw_work_buffer = nullptr;
    self->aligned_work_buffer = nullptr;
  }
  return 0;
}

void dv_destroy_output_converter(DVOutputConverter* self) {
  dv_release_output_buffer(self);
  std::free(self);
}

bool dv_output_squeezes(const DVOutputConverter* self) {
  return dv_letterbox_squeezes(self->stream_type, self->half_size != 0, self->letterbox != 0);
}

void dv_store_output_destination(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                 uint32_t width, uint32_t height) {
  self->row_bytes = row_bytes;
  self->width = width;
  self->height = height;
  self->buffer_start = destination;
  const DVOutputPlacement placement =
      dv_output_placement(height, self->stream_type, dv_output_squeezes(self));
  self->picture_origin = destination ? dv_output_row(destination, row_bytes, placement.top) : nullptr;
}

uint32_t dv_check_output_destination(const DVOutputConverter* self, DVOutputFootprint footprint,
                                     int bytes_per_pixel) {
  const DVOutputPlacement placement =
      dv_output_placement(self->height, self->stream_type, dv_output_squeezes(self));
  // Row bytes may be negative (bottom-up); only their size matters here.
  const int64_t row_span =
      self->row_bytes < 0 ? -static_cast<int64_t>(self->row_bytes) : static_cast<int64_t>(self->row_bytes);
  const bool fits = self->buffer_start != nullptr && self->width >= footprint.width &&
                    uint64_t{self->height} >= uint64_t{placement.top} + footprint.rows &&
                    row_span >= static_cast<int64_t>(footprint.width) * bytes_per_pixel;
  return fits ? kDVOutputConfigured : kDVOutputBadDestination;
}

void dv_finish_output_borders(DVOutputConverter* self) {
  const DVOutputPlacement placement =
      dv_output_placement(self->height, self->stream_type, dv_output_squeezes(self));
  if (!placement.borders || !self->fill_line) return;
  for (uint32_t row = 0; row < self->height; ++row) {
    if (row < placement.top || row >= placement.top + placement.picture_rows) {
      self->fill_line(dv_output_row(self->buffer_start, self->row_bytes, row));
    }
  }
}

uint32_t dv_configure_output_invalid(DVOutputConverter* self, uint8_t* destination, int32_t row_bytes,
                                     uint32_t width, uint32_t height) {
  dv_store_output_destination(self, destination, row_bytes, width, height);
  return kDVOutputUnsupported;
}

void dv_finish_frame_none(DVOutputConverter*) {}

// ---- 4:1:1 strip work buffer ---------------------------------------------------

namespace {

// Slack before the first strip and behind the last one, and the alignment of
// the usable start (128-byte boundary plus the front slack).
constexpr size_t kStripAlignment = 128;
constexpr size_t kStripSlack = 384;

size_t flag_bytes(uint32_t strips) {
  return size_t{strips} * kDVStripSlots;
}

}  // namespace

uint8_t* dv_strip_filled_flags(const DVOutputConverter* self) {
  return self->aligned_work_buffer + size_t{dv_strip_count(self->stream_type)} * kDVStripBytes + kStripSlack;
}

uint32_t dv_allocate_strip_buffer(DVOutputConverter* self) {
  const uint32_t strips = dv_strip_count(self->stream_type);
  const size_t bytes =
      size_t{strips} * kDVStripBytes + kStripAlignment + 2 * kStripSlack + flag_bytes(strips);
  auto* raw = static_cast<uint8_t*>(std::malloc(bytes));
  if (!raw) return kDVOutputNoMemory;
  self->raw_work_buffer = raw;
  const auto address = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (address + kStripAlignment - 1) & ~uintptr_t{kStripAlignment - 1};
  self->aligned_work_buffer = raw + (aligned - address) + kStripSlack;
  std::memset(dv_strip_filled_flags(self), 0, flag_bytes(strips));
  return kDVOutputConfigured;
}

namespace {

// One line record of a slot: 8 Y bytes from each of `luma_blocks` blocks (row
// `row`), then 8 Cb and 8 Cr samples.
void copy_strip_line(uint8_t* line, const DVMacroblock& mb, const int* luma_blocks, int luma_count, int row) {
  for (int i = 0; i < luma_count; ++i) std::memcpy(line + 8 * i, &mb.block[luma_blocks[i]][8 * row], 8);
}

// Right-edge chroma: columns first..first+3 of a block row, then the last of
// them repeated, so the frame pass can read a full 8-sample run.
void copy_edge_chroma(uint8_t* out, const uint8_t* row, int first) {
  std::memcpy(out, row + first, 4);
  std::memset(out + 4, row[first + 3], 4);
}

}  // namespace

void dv_store_macroblock_411(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  uint8_t* const strips = self->aligned_work_buffer;
  uint8_t* const filled = dv_strip_filled_flags(self);
  const uint32_t strip = y >> 3;
  if (x < 704) {
    static constexpr int kLuma[4] = {kDVBlockY0, kDVBlockY1, kDVBlockY2, kDVBlockY3};
    const uint32_t slot = x >> 5;
    uint8_t* line = dv_strip_slot(strips, strip, slot);
    for (int r = 0; r < 8; ++r, line += kDVStripLineBytes) {
      copy_strip_line(line, *mb, kLuma, 4, r);
      std::memcpy(line + kDVStripCbOffset, &mb->block[kDVBlockCb][8 * r], 8);
      std::memcpy(line + kDVStripCrOffset, &mb->block[kDVBlockCr][8 * r], 8);
    }
    filled[strip * kDVStripSlots + slot] = 1;
    return;
  }
  // 16 x 16 right-edge macroblock: the upper half (Y0 Y1, chroma columns 0-3)
  // fills slot 22 of this strip, the lower half (Y2 Y3, columns 4-7) the next.
  static constexpr int kUpper[2] = {kDVBlockY0, kDVBlockY1};
  static constexpr int kLower[2] = {kDVBlockY2, kDVBlockY3};
  for (uint32_t half = 0; half < 2; ++half) {
    uint8_t* line = dv_strip_slot(strips, strip + half, kDVStripEdgeSlot);
    for (int r = 0; r < 8; ++r, line += kDVStripLineBytes) {
      copy_strip_line(line, *mb, half ? kLower : kUpper, 2, r);
      copy_edge_chroma(line + kDVStripCbOffset, &mb->block[kDVBlockCb][8 * r], 4 * half);
      copy_edge_chroma(line + kDVStripCrOffset, &mb->block[kDVBlockCr][8 * r], 4 * half);
    }
    filled[(strip + half) * kDVStripSlots + kDVStripEdgeSlot] = 1;
  }
}
