// AC-3 (ATSC A/52) sync frame header: syncinfo and the bit stream
// information, with sample rate, bit rate, frame size and duration.
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"

namespace SPL_AC3 {

// Sync word, crc1 and the fscod/frmsizecod byte.
inline constexpr uint32_t kAC3SyncInfoSize = 5;

class AC3Hdr : public SPL::BaseHeaderSimple {
 public:
  // Needs every byte it decodes: a frame cut inside its bsi is refused.
  bool Parse(const uint8_t* data, uint32_t size);
  // True when either header is invalid or the two belong to different
  // streams (sample rate or nominal bit rate differ). The frame size is not
  // compared: at 44.1 kHz it alternates between the two sizes of one rate.
  bool Differs(const AC3Hdr& other) const;

  uint8_t byteOrder = 0;  // 1 for the sync word in the order 0x0B 0x77
  uint16_t crc1 = 0;
  uint8_t fscod = 0;
  uint8_t frmsizecod = 0;
  uint16_t sampleRate = 0;  // Hz
  uint16_t frameSize = 0;   // bytes
  uint32_t bitRate = 0;     // bits per second
  uint64_t frameDuration = 0;  // 100 ns
  uint8_t bsid = 0;
  uint8_t bsmod = 0;
  uint8_t acmod = 0;
  uint8_t cmixlev = 0;
  uint8_t surmixlev = 0;
  uint8_t dsurmod = 0;
  uint8_t lfeon = 0;
  uint8_t dialnorm = 0;
  uint8_t compre = 0;
  uint8_t compr = 0;
  uint8_t langcode = 0;
  uint8_t langcod = 0;
  uint8_t channels = 0;  // full-bandwidth channels plus the LFE channel
};

}  // namespace SPL_AC3
