// Field access shared by the MPEG-4 descriptors and headers.
#pragma once

#include <algorithm>
#include <cstdint>

#include "parsing/core/bitstream_reader.h"

namespace SPL_MPEG4 {

// Fields of up to 64 bits, read as two pieces because the reader delivers
// at most 32 bits at a time.
inline uint64_t ReadWide(SPL::BitstreamReader& reader, uint32_t bits) {
  if (bits <= 32) {
    return reader.ReadBits(bits);
  }
  const uint64_t high = reader.ReadBits(bits - 32);
  return high << 32 | reader.ReadBits(32);
}

// Skips any number of bits (the reader skips at most 32 at a time).
inline void SkipWide(SPL::BitstreamReader& reader, uint32_t bits) {
  while (bits != 0 && !reader.IsOverrun()) {
    const uint32_t piece = std::min<uint32_t>(bits, 32);
    reader.SkipBits(piece);
    bits -= piece;
  }
}

template <typename T>
T Read(SPL::BitstreamReader& reader, uint32_t bits) {
  return static_cast<T>(reader.ReadBits(bits));
}

}  // namespace SPL_MPEG4
