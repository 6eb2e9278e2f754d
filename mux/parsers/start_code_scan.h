// The start-code search of the video parsers that need every start code up
// to the very end of their bytes (so the last, possibly tiny, unit of a
// stream keeps its own extent).
#pragma once

#include <cstdint>
#include <cstring>

#include "parsing/core/start_code.h"

// Offset of the next 00 00 01 at or after `from` that lies whole in the
// data; size when there is none.
inline uint32_t NextStartCodePrefix(const uint8_t* data, uint32_t size, uint32_t from) {
  while (size >= 3 && from <= size - 3) {
    const void* one = std::memchr(data + from + 2, 1, size - from - 2);
    if (one == nullptr) return size;
    const uint32_t at = static_cast<uint32_t>(static_cast<const uint8_t*>(one) - data) - 2;
    if (SPL::IsStartCodePrefix(data + at)) return at;
    from = at + 1;
  }
  return size;
}
