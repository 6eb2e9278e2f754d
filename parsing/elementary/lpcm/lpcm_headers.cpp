/*
 * Unpacks the six-byte LPCM header into its raw codes, then derives channels, rate, sample size
 * and duration from them. The header becomes valid only after the last of these is set.
 */
#include "parsing/elementary/lpcm/lpcm_headers.h"

#include "parsing/core/bitstream_reader.h"

namespace SPL_LPCM {
namespace {

constexpr uint32_t kBitsPerSample[4] = {16, 20, 24, 24};
constexpr uint32_t kSampleRates[4] = {48000, 96000, 44100, 32000};
// One audio frame lasts 1/600 s.
constexpr uint64_t kFrameDuration = 16666;

}  // namespace

bool LPCMHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < kLPCMHeaderSize) {
    return false;
  }
  SPL::BitstreamReader reader;
  reader.SetData(data, kLPCMHeaderSize);
  // The reads and skips below add up to 48 bits, exactly the six bytes given to the reader.
  numberOfFrameHeaders = static_cast<uint8_t>(reader.ReadBits(8));
  firstAccessUnitPointer = static_cast<uint16_t>(reader.ReadBits(16));
  emphasis = static_cast<uint8_t>(reader.ReadBits(1));
  mute = static_cast<uint8_t>(reader.ReadBits(1));
  reader.SkipBits(1);
  frameNumber = static_cast<uint8_t>(reader.ReadBits(5));
  quantisation = static_cast<uint8_t>(reader.ReadBits(2));
  sampleRateCode = static_cast<uint8_t>(reader.ReadBits(2));
  reader.SkipBits(1);
  channelCode = static_cast<uint8_t>(reader.ReadBits(3));
  dynamicRange = static_cast<uint8_t>(reader.ReadBits(8));
  if (reader.IsOverrun()) {
    return false;
  }
  // Three bits plus one give 1 to 8 channels.
  channels = static_cast<uint8_t>(channelCode + 1);
  // Both table indexes are two-bit codes, so they stay within the four entries.
  sampleRate = kSampleRates[sampleRateCode];
  bitsPerSample = kBitsPerSample[quantisation];
  // Three frame headers give 3 * 16666 = 49998 units of 100 ns.
  duration = kFrameDuration * numberOfFrameHeaders;
  SetValid();
  return true;
}

}  // namespace SPL_LPCM
