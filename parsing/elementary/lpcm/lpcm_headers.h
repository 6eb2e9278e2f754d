// The header that linear PCM audio carries after the sub-stream id in
// private-stream-1 packets (the DVD-Video layout).
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"

namespace SPL_LPCM {

// Bytes of the header after the sub-stream id.
inline constexpr uint32_t kLPCMHeaderSize = 6;

class LPCMHdr : public SPL::BaseHeaderSimple {
 public:
  // data: the bytes after the sub-stream id.
  bool Parse(const uint8_t* data, uint32_t size);

  uint8_t numberOfFrameHeaders = 0;
  uint16_t firstAccessUnitPointer = 0;
  uint8_t emphasis = 0;
  uint8_t mute = 0;
  uint8_t frameNumber = 0;
  uint8_t quantisation = 0;    // code: 16, 20, 24, 24 bits
  uint8_t sampleRateCode = 0;  // code: 48000, 96000, 44100, 32000 Hz
  uint8_t channelCode = 0;
  uint8_t dynamicRange = 0;
  uint8_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  uint64_t duration = 0;  // 100 ns: 1/600 s per frame header
};

}  // namespace SPL_LPCM
