#include "dv/output/hd_widen.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPlaneAlignment = 16;
// Black, painted where no macroblock was stored.
constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kBlackChroma = 128;
// The 1080-line bottom row holds 32 x 8 macroblocks.
constexpr uint32_t kBottomRowY = 1072;

uint8_t* stored_flags(const DVOutputConverter* self, const DVHdWidening& g) {
  return self->aligned_work_buffer + g.planes_end();
}

size_t flag_bytes(const DVHdWidening& g) {
  return size_t{g.area_bands()} * g.area_columns();
}

// Copies `size` rows of `size` samples (8, or 4 at half size) of a block.
void copy_block(uint8_t* to, uint32_t pitch, const uint8_t* block, uint32_t size) {
  for (uint32_t r = 0; r < size; ++r) std::memcpy(to + size_t{r} * pitch, block + 8 * r, size);
}

// Stores one macroblock whose top-left pixel is (x, y) in the coded picture.
// At half size each block holds 4 x 4 samples and lands at half the position.
template <const DVHdWidening& G, bool kHalf>
void store_macroblock(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  constexpr uint32_t kShift = kHalf ? 1 : 0;
  constexpr uint32_t kSize = 8 >> kShift;
  uint8_t* const work = self->aligned_work_buffer;
  uint8_t* const luma = dv_hd_work_line(work, G.luma_pitch(), y >> kShift) + (x >> kShift);
  const uint32_t chroma_row = y >> kShift;
  const uint32_t chroma_x = x >> (kShift + 1);
  uint8_t* const cr = dv_hd_work_line(work + G.cr_plane(), G.chroma_pitch(), chroma_row) + chroma_x;
  uint8_t* const cb = dv_hd_work_line(work + G.cb_plane(), G.chroma_pitch(), chroma_row) + chroma_x;
  uint8_t* const flags = stored_flags(self, G) + size_t{y / DVHdWidening::kAreaRows} * G.area_columns() +
                         x / DVHdWidening::kAreaWidth;
  if (G.coded_rows == 1080 && y == kBottomRowY) {
    // 32 x 8: the four luma blocks side by side, each chroma pair side by side.
    for (uint32_t b = 0; b < 4; ++b)
      copy_block(luma + b * kSize, G.luma_pitch(), mb->block[kDVBlockY0 + b], kSize);
    for (uint32_t b = 0; b < 2; ++b) {
      copy_block(cr + b * kSize, G.chroma_pitch(), mb->block[kDVBlockCr0 + b], kSize);
      copy_block(cb + b * kSize, G.chroma_pitch(), mb->block[kDVBlockCb0 + b], kSize);
    }
    flags[0] = flags[1] = 1;
    return;
  }
  // 16 x 16: Y0 Y1 over Y2 Y3; Cr0 and Cb0 serve the upper 8 lines, Cr1 and Cb1 the lower.
  const size_t luma_down = size_t{kSize} * G.luma_pitch();
  const size_t chroma_down = size_t{kSize} * G.chroma_pitch();
  copy_block(luma, G.luma_pitch(), mb->block[kDVBlockY0], kSize);
  copy_block(luma + kSize, G.luma_pitch(), mb->block[kDVBlockY1], kSize);
  copy_block(luma + luma_down, G.luma_pitch(), mb->block[kDVBlockY2], kSize);
  copy_block(luma + luma_down + kSize, G.luma_pitch(), mb->block[kDVBlockY3], kSize);
  copy_block(cr, G.chroma_pitch(), mb->block[kDVBlockCr0], kSize);
  copy_block(cr + chroma_down, G.chroma_pitch(), mb->block[kDVBlockCr1], kSize);
  copy_block(cb, G.chroma_pitch(), mb->block[kDVBlockCb0], kSize);
  copy_block(cb + chroma_down, G.chroma_pitch(), mb->block[kDVBlockCb1], kSize);
  flags[0] = flags[G.area_columns()] = 1;
}

}  // namespace

// The stores of each geometry, full and half size.
const DVStoreMacroblockFn dv_store_macroblock_720p_work = store_macroblock<kDVHdWidening720p, false>;
const DVStoreMacroblockFn dv_store_macroblock_720p_half_work = store_macroblock<kDVHdWidening720p, true>;
const DVStoreMacroblockFn dv_store_macroblock_1080i60_work = store_macroblock<kDVHdWidening1080i60, false>;
const DVStoreMacroblockFn dv_store_macroblock_1080i60_half_work =
    store_macroblock<kDVHdWidening1080i60, true>;
const DVStoreMacroblockFn dv_store_macroblock_1080i50_work = store_macroblock<kDVHdWidening1080i50, false>;
const DVStoreMacroblockFn dv_store_macroblock_1080i50_half_work =
    store_macroblock<kDVHdWidening1080i50, true>;

DVStoreMacroblockFn dv_hd_work_store(const DVHdWidening& geometry, bool half_size) {
  if (&geometry == &kDVHdWidening720p) {
    return half_size ? dv_store_macroblock_720p_half_work : dv_store_macroblock_720p_work;
  }
  if (&geometry == &kDVHdWidening1080i60) {
    return half_size ? dv_store_macroblock_1080i60_half_work : dv_store_macroblock_1080i60_work;
  }
  return half_size ? dv_store_macroblock_1080i50_half_work : dv_store_macroblock_1080i50_work;
}

bool dv_allocate_hd_work_buffer(DVOutputConverter* self, const DVHdWidening& geometry) {
  const size_t bytes = geometry.planes_end() + flag_bytes(geometry) + kPlaneAlignment;
  auto* raw = static_cast<uint8_t*>(std::malloc(bytes));
  if (!raw) return false;
  self->raw_work_buffer = raw;
  const auto address = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (address + kPlaneAlignment - 1) & ~uintptr_t{kPlaneAlignment - 1};
  self->aligned_work_buffer = raw + (aligned - address);
  std::memset(stored_flags(self, geometry), 0, flag_bytes(geometry));
  return true;
}

void dv_fill_unstored_hd_row(DVOutputConverter* self, const DVHdWidening& g, uint32_t row) {
  const uint32_t half = self->half_size;
  const uint8_t* const flags =
      stored_flags(self, g) + size_t{(row << half) / DVHdWidening::kAreaRows} * g.area_columns();
  const uint8_t* missing = static_cast<const uint8_t*>(std::memchr(flags, 0, g.area_columns()));
  if (!missing) return;
  uint8_t* const work = self->aligned_work_buffer;
  uint8_t* const luma = dv_hd_work_line(work, g.luma_pitch(), row);
  uint8_t* const cr = dv_hd_work_line(work + g.cr_plane(), g.chroma_pitch(), row);
  uint8_t* const cb = dv_hd_work_line(work + g.cb_plane(), g.chroma_pitch(), row);
  const uint32_t luma_width = DVHdWidening::kAreaWidth >> half;
  const uint32_t chroma_width = luma_width / 2;
  for (uint32_t column = static_cast<uint32_t>(missing - flags); column < g.area_columns(); ++column) {
    if (flags[column]) continue;
    std::memset(luma + column * luma_width, kBlackLuma, luma_width);
    std::memset(cr + column * chroma_width, kBlackChroma, chroma_width);
    std::memset(cb + column * chroma_width, kBlackChroma, chroma_width);
  }
}
