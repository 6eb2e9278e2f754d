// The header of a RIFF/WAVE file, up to the "data" chunk identifier.
#pragma once

#include <cstdint>

#include "parsing/core/header_search.h"
#include "parsing/core/parser.h"

namespace SPL_Wave {

class WaveHdr : public SPL::BaseHeaderSimple {
 public:
  // Reads only inside the size bytes given: the chunks up to "data" must lie
  // in them.
  bool Parse(const uint8_t* data, uint32_t size);

  uint32_t dataSizeOffset = 40;  // file offset of the data chunk's size field
  uint32_t riffSize = 0;         // RIFF size - 8 (0 when it is smaller)
  uint32_t formatTag = 0;
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  uint32_t containerBits = 0;  // bits per sample rounded up to a whole byte
  uint32_t byteRate = 0;
  uint32_t extensionSize = 0;  // format extension bytes, 0 when absent
};

// The header has no sync to search for: every position is a candidate.
class WaveParser : public SPL::EveryPositionParser {
 public:
  WaveParser() : EveryPositionParser(1, 10) {}
};

class WaveStreamDetector : public SPL::HeaderSearchDetector<WaveHdr> {};

}  // namespace SPL_Wave
