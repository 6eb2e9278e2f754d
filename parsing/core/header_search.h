// Headers that carry no sync word to scan for: every position of a block is
// a candidate, and a detector tries the header at each one.
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"
#include "parsing/core/stream.h"

namespace SPL {

// A scanner whose header-start test holds at every position.
class EveryPositionParser : public BaseParserSimple {
 public:
  using BaseParserSimple::BaseParserSimple;
  bool IsHeaderStart(const uint8_t*) const override { return true; }
};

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

// Detects a stream by the first header that stands anywhere in a block.
template <typename Hdr>
class HeaderSearchDetector : public BaseStreamDetector {
 public:
  // True, and detected, when a header stands in the block (a header in the
  // block's last bytes counts too).
  bool Detect(const uint8_t* data, uint32_t size) {
    if (!ParseFirstHeader(header_, data, size)) {
      return false;
    }
    SetDetected(true);
    return true;
  }
  const Hdr& GetHeader() const { return header_; }

 private:
  Hdr header_;
};

}  // namespace SPL
