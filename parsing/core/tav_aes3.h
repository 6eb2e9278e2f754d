// The library's own headered AES3 audio: an 8-byte header that begins with
// "AES3", followed by the audio.
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"
#include "parsing/core/stream.h"

namespace SPL_TAV_AES3 {

inline constexpr uint32_t kHeaderSize = 8;

class TAV_AES3Hdr : public SPL::BaseHeaderSimple {
 public:
  bool Parse(const uint8_t* data, uint32_t size);

  uint32_t formatCode = 0;  // 11 or 12
  uint32_t sampleRate = 0;  // always 48000
  uint32_t bitsPerSample = 0;  // 16, 20 or 24
  uint32_t channels = 0;  // 1 to 8
};

// The header has no sync to search for: every position is a candidate.
class TAV_AES3Parser : public SPL::BaseParserSimple {
 public:
  TAV_AES3Parser() : BaseParserSimple(1, 10) {}
  bool IsHeaderStart(const uint8_t*) const override { return true; }
};

class TAV_AES3StreamDetector : public SPL::BaseStreamDetector {
 public:
  // True when the block starts with a valid header.
  bool Detect(const uint8_t* data, uint32_t size);
  const TAV_AES3Hdr& GetHeader() const { return header_; }

 private:
  TAV_AES3Hdr header_;
};

}  // namespace SPL_TAV_AES3
