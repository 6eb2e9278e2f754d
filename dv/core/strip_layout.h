// The 4:1:1 strip buffer that the encoder's input stage fills and the
// decoder's output stage reads: one strip per 8 coded lines, 23 slots of 32
// pixels per strip, each slot eight 48-byte line records (32 Y, 8 Cb, 8 Cr).
#pragma once

#include <cstdint>

inline constexpr uint32_t kDVStripLines = 8;
inline constexpr uint32_t kDVStripSlots = 23;
inline constexpr uint32_t kDVSlotPixels = 32;
inline constexpr uint32_t kDVSlotRowBytes = 48;
inline constexpr uint32_t kDVSlotCbOffset = 32;
inline constexpr uint32_t kDVSlotCrOffset = 40;
inline constexpr uint32_t kDVSlotBytes = kDVStripLines * kDVSlotRowBytes;  // 384
inline constexpr uint32_t kDVStripBytes = kDVStripSlots * kDVSlotBytes;    // 8832
