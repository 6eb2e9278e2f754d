// Recognises an MPEG-1 system stream from a block of its bytes.
#pragma once

#include <cstdint>

#include "parsing/core/stream.h"

namespace SPL_SS {

class SSSystemStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  // Six or more MPEG-1 pack headers in the block, wherever they lie.
  bool DetectPacks(const uint8_t* data, uint32_t size);
  // A packet and four more after it, each starting where the previous one
  // ends (after a packet without a length: the next packet that parses).
  bool DetectPackets(const uint8_t* data, uint32_t size);

  static constexpr uint32_t kPacksNeeded = 6;
  static constexpr uint32_t kPacketsNeeded = 4;
};

}  // namespace SPL_SS
