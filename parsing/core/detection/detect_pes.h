// Probes that tell whether a block is an MPEG-2 program stream or a chain
// of PES packets.
#pragma once

#include <cstdint>

namespace SPL_PS {

class DetectPES {
 public:
  // Pack headers (MPEG-2 only) and PES packets that follow one another.
  static bool IsProgramStream(const uint8_t* data, uint32_t size);
  // At least four PES packets back to back, the first not padding.
  static bool IsPesChain(const uint8_t* data, uint32_t size);
};

}  // namespace SPL_PS
