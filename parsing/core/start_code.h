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

// The first 00 00 01 lying wholly in [begin, end); end when there is none.
// Scans with AVX2 where the processor has it, else with SSE2.
const uint8_t* FindStartCodePrefix(const uint8_t* begin, const uint8_t* end);

// The scans to choose from; the plain one is the reference the others are
// proven equal to.
namespace start_code_scan {
const uint8_t* Plain(const uint8_t* begin, const uint8_t* end);
const uint8_t* SSE2(const uint8_t* begin, const uint8_t* end);
const uint8_t* AVX2(const uint8_t* begin, const uint8_t* end);
bool HaveAVX2();
}  // namespace start_code_scan

}  // namespace SPL
