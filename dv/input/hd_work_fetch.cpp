// The DVCPRO HD fetches out of the planar work buffer (one per geometry,
// shared by every source variant) and the buffer's allocation.
#include <cstdlib>

#include "dv/input/input_kernels_hd.h"

uint32_t dv_allocate_hd_work_buffer(DVInputConverter* self, const DVHDInputGeometry& geometry) {
  auto* raw = static_cast<uint8_t*>(std::malloc(geometry.allocation()));
  if (!raw) return kDVInputNoMemory;
  self->raw_work_buffer = raw;
  self->aligned_work_buffer = raw + (-reinterpret_cast<uintptr_t>(raw) & 15);
  return kDVInputConfigured;
}

void dv_fetch_macroblock_720p_work(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  dv_fetch_hd_work<kDVHDInput720p>(self->aligned_work_buffer, x, y, *mb);
}

void dv_fetch_macroblock_1080i60_work(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  dv_fetch_hd_work<kDVHDInput1080i60>(self->aligned_work_buffer, x, y, *mb);
}

void dv_fetch_macroblock_1080i50_work(DVInputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  dv_fetch_hd_work<kDVHDInput1080i50>(self->aligned_work_buffer, x, y, *mb);
}
