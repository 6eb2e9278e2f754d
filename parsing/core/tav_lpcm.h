// The library's own headered LPCM audio: a 6-byte header that begins with
// "LPCM", followed by the audio.
#pragma once

#include <cstdint>

#include "parsing/core/header_search.h"
#include "parsing/core/parser.h"

namespace SPL_TAV_LPCM {

inline constexpr uint32_t kHeaderSize = 6;

class TAV_LPCMHdr : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint32_t kind = 0;           // always 4
  uint32_t sampleRate = 0;     // 48000 or 96000
  uint32_t flagA = 0;          // byte 4, bit 1
  uint32_t flagB = 0;          // byte 4, bit 7
  uint32_t bitsPerSample = 0;  // 16, 20 or 24
  uint32_t channels = 0;       // 1 to 8
  uint32_t byteC = 0;          // byte 5, as read
};

// The header has no sync to search for: every position is a candidate.
class TAV_LPCMParser : public SPL::EveryPositionParser {
 public:
  TAV_LPCMParser() : EveryPositionParser(1, 10) {}
};

class TAV_LPCMStreamDetector : public SPL::HeaderSearchDetector<TAV_LPCMHdr> {};

}  // namespace SPL_TAV_LPCM
