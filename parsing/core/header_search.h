// Detection of headers that carry no sync to scan for: the header is tried
// at every position of the block where it may begin.
#pragma once

#include <cstdint>

namespace SPL {

// Parses the first header that stands anywhere in the block into header;
// false when none does. Each Parse is given only the bytes to the block end.
template <typename Hdr>
bool ParseFirstHeader(Hdr& header, const uint8_t* data, uint32_t size) {
  header.Reset();
  if (!data) {
    return false;
  }
  for (uint32_t offset = 0; offset < size; ++offset) {
    if (header.Parse(data + offset, size - offset)) {
      return true;
    }
  }
  return false;
}

}  // namespace SPL
