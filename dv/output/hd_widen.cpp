#include "dv/output/hd_widen.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

namespace {

// Tiles start on cache lines, so that each is written in whole lines.
constexpr size_t kTileAlignment = 64;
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

// Which tile holds the luma sample (x, y) of the coded picture.
size_t tile_index(const DVHdWidening& g, uint32_t x, uint32_t y) {
  return size_t{y / DVHdWidening::kTile} * g.tile_columns() + x / DVHdWidening::kTile;
}

// The three tiles of the macroblock position whose top-left luma sample is
// (x, y) in the coded picture.
struct Tiles {
  uint8_t* luma;
  uint8_t* cr;
  uint8_t* cb;
  Tiles(uint8_t* work, const DVHdWidening& g, uint32_t x, uint32_t y) {
    const size_t tile = tile_index(g, x, y);
    luma = work + tile * DVHdWidening::kLumaTileBytes;
    cr = work + g.cr_plane() + tile * DVHdWidening::kChromaTileBytes;
    cb = work + g.cb_plane() + tile * DVHdWidening::kChromaTileBytes;
  }
};

__m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
__m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// The tiles are read back by other workers in the line pass, not by this
// one: whole cache lines of a tile stream past the cache, which also spares
// reading each line in before writing it. Where a macroblock fills only part
// of a line (half-size chroma, the half-size bottom row), the stores stream
// only where the processor streams part-filled lines well. The decoder
// fences the stores before the line pass.
template <bool kWholeLines>
void store16(uint8_t* to, __m128i v) {
  if (kWholeLines || dv_streams_part_lines()) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), v);
  } else {
    _mm_store_si128(reinterpret_cast<__m128i*>(to), v);
  }
}

// `rows` rows of a side-by-side pair of blocks (left, right) into tile rows
// of twice the block width: 8 x 8 blocks (full size) or 4 x 4 (half size).
// At half size a pair fills half a line: whole lines when the pair below
// follows at once.
template <bool kHalf, bool kWholeLines = true>
void store_block_pair(uint8_t* tile, const uint8_t* left, const uint8_t* right, uint32_t rows) {
  if constexpr (kHalf) {
    for (uint32_t r = 0; r < rows; r += 2) {
      const __m128i upper = _mm_unpacklo_epi32(load4(left + 8 * r), load4(right + 8 * r));
      const __m128i lower = _mm_unpacklo_epi32(load4(left + 8 * r + 8), load4(right + 8 * r + 8));
      store16<kWholeLines>(tile + 8 * r, _mm_unpacklo_epi64(upper, lower));
    }
  } else {
    for (uint32_t r = 0; r < rows; ++r) {
      store16<true>(tile + 16 * r, _mm_unpacklo_epi64(load8(left + 8 * r), load8(right + 8 * r)));
    }
  }
}

// One chroma block into tile rows of the block width: whole lines at full
// size, a quarter of one at half size.
template <bool kHalf>
void store_chroma_block(uint8_t* tile, const uint8_t* block) {
  if constexpr (kHalf) {
    store16<false>(tile, _mm_unpacklo_epi64(_mm_unpacklo_epi32(load4(block), load4(block + 8)),
                                            _mm_unpacklo_epi32(load4(block + 16), load4(block + 24))));
  } else {
    for (uint32_t i = 0; i < 64; i += 16) {
      store16<true>(tile + i, _mm_load_si128(reinterpret_cast<const __m128i*>(block + i)));
    }
  }
}

// Stores one macroblock whose top-left pixel is (x, y) in the coded picture.
// At half size each block holds 4 x 4 samples.
template <const DVHdWidening& G, bool kHalf>
void store_macroblock(DVOutputConverter* self, uint32_t x, uint32_t y, DVMacroblock* mb) {
  constexpr uint32_t kSize = 8 >> (kHalf ? 1 : 0);  // block edge in samples
  const Tiles tiles(self->aligned_work_buffer, G, x, y);
  uint8_t* const flags = stored_flags(self, G) + size_t{y / DVHdWidening::kAreaRows} * G.area_columns() +
                         x / DVHdWidening::kAreaWidth;
  if (G.coded_rows == 1080 && y == kBottomRowY) {
    // 32 x 8: the upper halves of two tiles side by side, Y0 Y1 then Y2 Y3,
    // Cr0 then Cr1, Cb0 then Cb1.
    store_block_pair<kHalf, !kHalf>(tiles.luma, mb->block[kDVBlockY0], mb->block[kDVBlockY1], kSize);
    store_block_pair<kHalf, !kHalf>(tiles.luma + DVHdWidening::kLumaTileBytes, mb->block[kDVBlockY2],
                                    mb->block[kDVBlockY3], kSize);
    store_chroma_block<kHalf>(tiles.cr, mb->block[kDVBlockCr0]);
    store_chroma_block<kHalf>(tiles.cr + DVHdWidening::kChromaTileBytes, mb->block[kDVBlockCr1]);
    store_chroma_block<kHalf>(tiles.cb, mb->block[kDVBlockCb0]);
    store_chroma_block<kHalf>(tiles.cb + DVHdWidening::kChromaTileBytes, mb->block[kDVBlockCb1]);
    flags[0] = flags[1] = 1;
    return;
  }
  // 16 x 16: Y0 Y1 over Y2 Y3; Cr0 and Cb0 serve the upper 8 lines, Cr1 and Cb1 the lower.
  constexpr uint32_t kLowerLuma = 2 * kSize * kSize;
  constexpr uint32_t kLowerChroma = kSize * kSize;
  store_block_pair<kHalf>(tiles.luma, mb->block[kDVBlockY0], mb->block[kDVBlockY1], kSize);
  store_block_pair<kHalf>(tiles.luma + kLowerLuma, mb->block[kDVBlockY2], mb->block[kDVBlockY3], kSize);
  store_chroma_block<kHalf>(tiles.cr, mb->block[kDVBlockCr0]);
  store_chroma_block<kHalf>(tiles.cr + kLowerChroma, mb->block[kDVBlockCr1]);
  store_chroma_block<kHalf>(tiles.cb, mb->block[kDVBlockCb0]);
  store_chroma_block<kHalf>(tiles.cb + kLowerChroma, mb->block[kDVBlockCb1]);
  flags[0] = flags[G.area_columns()] = 1;
}

// Row `row` of every tile of its tile row into the three lines; kEdge luma
// samples per tile row (16, or 8 at half size).
template <uint32_t kEdge>
void gather_row(const uint8_t* work, const DVHdWidening& g, uint32_t row, uint8_t* luma, uint8_t* cr,
                uint8_t* cb) {
  const size_t first = tile_index(g, 0, row / kEdge * DVHdWidening::kTile);
  const uint32_t in_tile = row % kEdge;
  const uint8_t* y_tile = work + first * DVHdWidening::kLumaTileBytes + in_tile * kEdge;
  const uint8_t* cr_tile = work + g.cr_plane() + first * DVHdWidening::kChromaTileBytes + in_tile * kEdge / 2;
  const uint8_t* cb_tile = work + g.cb_plane() + first * DVHdWidening::kChromaTileBytes + in_tile * kEdge / 2;
  for (uint32_t t = 0; t < g.tile_columns(); ++t) {
    std::memcpy(luma + t * kEdge, y_tile + t * DVHdWidening::kLumaTileBytes, kEdge);
    std::memcpy(cr + t * kEdge / 2, cr_tile + t * DVHdWidening::kChromaTileBytes, kEdge / 2);
    std::memcpy(cb + t * kEdge / 2, cb_tile + t * DVHdWidening::kChromaTileBytes, kEdge / 2);
  }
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
  const size_t bytes = geometry.planes_end() + flag_bytes(geometry) + kTileAlignment;
  auto* raw = static_cast<uint8_t*>(std::malloc(bytes));
  if (!raw) return false;
  self->raw_work_buffer = raw;
  const auto address = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (address + kTileAlignment - 1) & ~uintptr_t{kTileAlignment - 1};
  self->aligned_work_buffer = raw + (aligned - address);
  std::memset(stored_flags(self, geometry), 0, flag_bytes(geometry));
  return true;
}

void dv_gather_hd_row(const DVOutputConverter* self, const DVHdWidening& g, uint32_t row, uint8_t* luma,
                      uint8_t* cr, uint8_t* cb) {
  const uint32_t half = self->half_size;
  if (half) {
    gather_row<DVHdWidening::kTile / 2>(self->aligned_work_buffer, g, row, luma, cr, cb);
  } else {
    gather_row<DVHdWidening::kTile>(self->aligned_work_buffer, g, row, luma, cr, cb);
  }
  const uint8_t* const flags =
      stored_flags(self, g) + size_t{(row << half) / DVHdWidening::kAreaRows} * g.area_columns();
  const uint8_t* missing = static_cast<const uint8_t*>(std::memchr(flags, 0, g.area_columns()));
  if (!missing) return;
  const uint32_t luma_width = DVHdWidening::kAreaWidth >> half;
  const uint32_t chroma_width = luma_width / 2;
  for (uint32_t column = static_cast<uint32_t>(missing - flags); column < g.area_columns(); ++column) {
    if (flags[column]) continue;
    std::memset(luma + column * luma_width, kBlackLuma, luma_width);
    std::memset(cr + column * chroma_width, kBlackChroma, chroma_width);
    std::memset(cb + column * chroma_width, kBlackChroma, chroma_width);
  }
}
