// The start-code search of the video parsers, over the shared SIMD scan:
// offsets into a parser's bytes, so each parser only says how far a prefix
// may reach.
#pragma once

#include <algorithm>
#include <cstdint>

#include "parsing/core/start_code.h"

// Offset of the first 00 00 01 at or after `from` that lies whole below
// `limit` (at most size); size when there is none.
inline uint32_t NextStartCodePrefix(const uint8_t* data, uint32_t size, uint32_t from, uint32_t limit) {
  limit = std::min(limit, size);
  if (from >= limit) return size;
  const uint8_t* end = data + limit;
  const uint8_t* found = SPL::FindStartCodePrefix(data + from, end);
  return found == end ? size : static_cast<uint32_t>(found - data);
}

// Every start code up to the very end of the bytes (so the last, possibly
// tiny, unit of a stream keeps its own extent).
inline uint32_t NextStartCodePrefix(const uint8_t* data, uint32_t size, uint32_t from) {
  return NextStartCodePrefix(data, size, from, size);
}
