/*
 * Checks and decodes the 8-byte AES3 header, and lets the detector accept a block only if it
 * starts with one.
 */
#include "parsing/core/tav_aes3.h"

namespace SPL_TAV_AES3 {

bool TAV_AES3Hdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < kHeaderSize || data[0] != 'A' || data[1] != 'E' || data[2] != 'S' ||
      data[3] != '3') {
    return false;
  }
  formatCode = data[4];
  if (formatCode != 11 && formatCode != 12) {
    return false;
  }
  sampleRate = 48000;
  // Example: 0x09 in byte 5 gives 2 channels and size code 1, so 20 bits.
  channels = (data[5] & 7u) + 1;
  constexpr uint32_t kSampleBits[4] = {16, 20, 24, 0};
  bitsPerSample = kSampleBits[(data[5] & 0x18) >> 3];
  if (bitsPerSample == 0) {
    return false;
  }
  SetValid();
  return true;
}

bool TAV_AES3StreamDetector::Detect(const uint8_t* data, uint32_t size) {
  return header_.Parse(data, size);
}

}  // namespace SPL_TAV_AES3
