// Where each compressed macroblock lives: its position in the picture
// (the macroblock shuffle) and the offset of its DIF video block in the frame.
#pragma once

#include <array>
#include <cstdint>

#include "dv/core/stream_type.h"

struct DVMacroblockPosition {
  uint32_t x;  // top-left luma pixel in the coded picture
  uint32_t y;
};

// x of an entry whose segment carries no picture (DVCPRO HD only).
inline constexpr uint32_t kDVNoPicture = 0xFFFFFFFF;

// Indexed by DVStreamType (0-37); null for invalid types. Each table holds
// one entry per macroblock in DIF order (sequence, segment, the five
// macroblocks of the segment); the 720-line tables hold two such sets one
// after the other (first and second frame of a pair).
extern const std::array<const DVMacroblockPosition*, 38> kDVMacroblockPlacement;

// Number of entries of one set of a stream type's table (its macroblock count).
inline uint32_t dv_placement_set_size(uint32_t stream_type) {
  const DVStreamGeometry* geometry = dv_stream_geometry(stream_type);
  return geometry ? geometry->macroblocks : 0;
}

// Byte offset in the frame of the payload (past the 3-byte block ID) of every
// video block: entry s x 135 + b for global sequence s and video block b.
// Macroblock k of segment g is entry 5 g + k.
inline constexpr uint32_t kDVVideoBlockOffsetCount = kDVMaxSequences * kDVMacroblocksPerSequence;
extern const std::array<uint32_t, kDVVideoBlockOffsetCount> kDVVideoBlockOffsets150;
extern const std::array<uint32_t, kDVVideoBlockOffsetCount> kDVVideoBlockOffsets149;
