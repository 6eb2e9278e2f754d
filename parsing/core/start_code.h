// MPEG start codes: 00 00 01 followed by a code byte.
#pragma once

#include <cstdint>

namespace SPL {

inline bool IsStartCodePrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// True when the block holds at least four bytes starting with the start
// code of that code byte.
inline bool IsStartCode(const uint8_t* data, uint32_t size, uint8_t code) {
  return data && size >= 4 && IsStartCodePrefix(data) && data[3] == code;
}

}  // namespace SPL
