// MPEG audio frame header (layers I, II and III of MPEG-1, MPEG-2 lower
// sampling frequencies and the 2.5 extension): rates, frame size and
// duration.
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"

namespace SPL_AES {

enum E_AESVersion : uint32_t { Version25 = 0, VersionReserved = 1, Version2 = 2, Version1 = 3 };
enum E_AESLayer : uint32_t { LayerReserved = 0, Layer3 = 1, Layer2 = 2, Layer1 = 3 };

inline constexpr uint32_t kAESHeaderSize = 4;

class AESHdr : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);
  // True when either header is invalid or the two belong to different
  // streams (layer, sample rate, protection, copyright or original differ).
  bool Differs(const AESHdr& other) const;

  uint32_t version = 0;
  uint32_t layer = 0;
  uint32_t channelMode = 0;
  uint8_t modeExtension = 0;
  uint8_t protectionBit = 0;
  uint8_t paddingBit = 0;
  uint8_t copyright = 0;
  uint8_t original = 0;
  uint8_t emphasis = 0;
  uint8_t bitRateIndex = 0;
  uint8_t sampleRateIndex = 0;
  uint32_t bitRate = 0;      // bits per second
  uint32_t sampleRate = 0;   // Hz
  uint32_t frameSize = 0;    // bytes, padding included
  uint64_t frameDuration = 0;  // 100 ns
};

}  // namespace SPL_AES
