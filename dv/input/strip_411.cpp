// The 4:1:1 strip fetch, a copy out of the prepared strips, and the strip buffer.
#include "dv/input/strip_411.h"

#include <cstdlib>
#include <cstring>

#include "dv/input/half_fetch.h"
#include "dv/input/input_converters.h"
#include "dv/input/input_kernels_411.h"

namespace {

// Rows 0-7 of one slot: luma to the four blocks side by side, Cr and Cb whole.
void copy_slot(const uint8_t* slot, DVMacroblock& mb) {
  for (uint32_t r = 0; r < kDVStripLines; ++r) {
    const uint8_t* row = slot + r * kDVSlotRowBytes;
    for (int b = 0; b < 4; ++b) std::memcpy(mb.block[kDVBlockY0 + b] + 8 * r, row + 8 * b, 8);
    std::memcpy(mb.block[kDVBlockCr] + 8 * r, row + kDVSlotCrOffset, 8);
    std::memcpy(mb.block[kDVBlockCb] + 8 * r, row + kDVSlotCbOffset, 8);
  }
}

// Slot 22 of one strip as half `t` of the right-edge macroblock: luma to
// blocks 2t and 2t + 1, its four chroma samples a line to columns 4t..4t+3.
void copy_right_edge_half(const uint8_t* slot, uint32_t t, DVMacroblock& mb) {
  for (uint32_t r = 0; r < kDVStripLines; ++r) {
    const uint8_t* row = slot + r * kDVSlotRowBytes;
    std::memcpy(mb.block[kDVBlockY0 + 2 * t] + 8 * r, row, 8);
    std::memcpy(mb.block[kDVBlockY1 + 2 * t] + 8 * r, row + 8, 8);
    std::memcpy(mb.block[kDVBlockCr] + 8 * r + 4 * t, row + kDVSlotCrOffset, 4);
    std::memcpy(mb.block[kDVBlockCb] + 8 * r + 4 * t, row + kDVSlotCbOffset, 4);
  }
}

}  // namespace

void dv_fetch_macroblock_411(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  const uint32_t strip = y / kDVStripLines;
  if (x < kDV411RightEdgeX) {
    copy_slot(dv_strip_row(self->aligned_work_buffer, strip, x / kDVSlotPixels, 0), *mb);
    return;
  }
  const uint32_t edge_slot = kDVStripSlots - 1;
  for (uint32_t t = 0; t < 2; ++t) {
    copy_right_edge_half(dv_strip_row(self->aligned_work_buffer, strip + t, edge_slot, 0), t, *mb);
  }
}

uint32_t dv_allocate_strip_buffer(DVInputConverter* self) {
  auto* raw = static_cast<uint8_t*>(std::malloc(dv_strip_buffer_bytes(self->height)));
  if (!raw) return kDVInputNoMemory;
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  self->raw_work_buffer = raw;
  self->aligned_work_buffer = raw + ((0 - address) & 15) + kDVStripBufferMargin;
  return kDVInputConfigured;
}
