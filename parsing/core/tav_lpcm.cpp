/*
 * Decodes the 6-byte LPCM header, whose byte 4 packs rate, channel count, sample size and two
 * flags.
 */
#include "parsing/core/tav_lpcm.h"

namespace SPL_TAV_LPCM {
namespace {

constexpr uint32_t kKind = 4;
// Code 3 is refused, as in the headered AES3 format.
constexpr uint32_t kSampleBits[4] = {16, 20, 24, 0};

}  // namespace

bool TAV_LPCMHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < kHeaderSize || data[0] != 'L' || data[1] != 'P' || data[2] != 'C' ||
      data[3] != 'M') {
    return false;
  }
  // Example: 0x25 has bit 0 set for 96000 Hz, 1 in bits 2 to 4 for 2 channels, and 1 in bits 5 and
  // 6 for 20 bits.
  const uint8_t layout = data[4];
  kind = kKind;
  sampleRate = (layout & 1u) ? 96000 : 48000;
  flagA = (layout >> 1) & 1u;
  channels = ((layout >> 2) & 7u) + 1;
  bitsPerSample = kSampleBits[(layout >> 5) & 3u];
  flagB = layout >> 7;
  byteC = data[5];
  if (bitsPerSample == 0) {
    return false;
  }
  SetValid();
  return true;
}

}  // namespace SPL_TAV_LPCM
