/*
 * Turns the four bytes of an MPEG audio frame header into rates, frame size and duration, and
 * tells whether two headers can belong to one stream. Parse checks the sync bits, reads the fields
 * in bit order and refuses reserved values before they can reach the rate tables. It sets the
 * valid flag last, and Differs relies on that flag in both headers.
 */
#include "parsing/elementary/mpeg_audio/aes_headers.h"

#include "parsing/core/bitstream_reader.h"

namespace SPL_AES {
namespace {

// By version (2.5, reserved, 2, 1) and sample-rate index.
constexpr uint32_t kSampleRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// kbit/s by index; index 0 (free format) and 15 give 0.
constexpr uint16_t kMpeg1Layer1[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr uint16_t kMpeg1Layer2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr uint16_t kMpeg1Layer3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr uint16_t kMpeg2Layer1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr uint16_t kMpeg2Layer23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// Neither version nor layer may be reserved, which Parse checks first: a reserved layer would fall
// through to a Layer III table. Version 2.5 shares the MPEG-2 tables.
uint32_t BitRate(uint32_t version, uint32_t layer, uint32_t index) {
  const uint16_t* table;
  if (version == Version1) {
    table = layer == Layer1 ? kMpeg1Layer1 : layer == Layer2 ? kMpeg1Layer2 : kMpeg1Layer3;
  } else {
    table = layer == Layer1 ? kMpeg2Layer1 : kMpeg2Layer23;
  }
  return table[index] * 1000u;
}

}  // namespace

bool AESHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < kAESHeaderSize || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) {
    return false;
  }
  SPL::BitstreamReader reader;
  reader.SetData(data, kAESHeaderSize);
  reader.SkipBits(11);
  version = reader.ReadBits(2);
  layer = reader.ReadBits(2);
  protectionBit = static_cast<uint8_t>(reader.ReadBits(1));
  if (version == VersionReserved || layer == LayerReserved) {
    return false;
  }
  bitRateIndex = static_cast<uint8_t>(reader.ReadBits(4));
  sampleRateIndex = static_cast<uint8_t>(reader.ReadBits(2));
  if (sampleRateIndex == 3) {
    return false;
  }
  paddingBit = static_cast<uint8_t>(reader.ReadBits(1));
  reader.SkipBits(1);  // private bit
  channelMode = reader.ReadBits(2);
  modeExtension = static_cast<uint8_t>(reader.ReadBits(2));
  copyright = static_cast<uint8_t>(reader.ReadBits(1));
  original = static_cast<uint8_t>(reader.ReadBits(1));
  emphasis = static_cast<uint8_t>(reader.ReadBits(2));

  sampleRate = kSampleRates[version][sampleRateIndex];
  bitRate = BitRate(version, layer, bitRateIndex);
  // Free format names no bit rate, so no frame size could be derived from it.
  if (bitRate == 0) {
    return false;
  }
  uint32_t samples;
  if (layer == Layer1) {
    const uint32_t slots = 12 * bitRate / sampleRate;
    frameSize = (slots + (paddingBit && slots ? 1 : 0)) * 4;
    samples = 384;
  } else {
    // Layer III below MPEG-1 codes 576 samples a frame, hence half the bytes: 64000 bit/s at 22050
    // Hz gives 417, halved to 208, or 209 with padding.
    const bool halfFrame = layer == Layer3 && version != Version1;
    frameSize = 144 * bitRate / sampleRate;
    if (halfFrame) {
      frameSize /= 2;
    }
    frameSize += paddingBit && frameSize ? 1 : 0;
    samples = halfFrame ? 576 : 1152;
  }
  if (frameSize == 0) {
    return false;
  }
  // Widened to 64 bits because 1152 * 10000000 does not fit in 32. At 44100 Hz the result is
  // 261224.
  frameDuration = uint64_t{samples} * 10000000u / sampleRate;
  SetValid();
  return true;
}

// Bit rate, padding and channel mode may change between frames and are not compared. version needs
// no test of its own, as no two versions share a sample rate.
bool AESHdr::Differs(const AESHdr& other) const {
  return !IsValid() || !other.IsValid() || copyright != other.copyright ||
         original != other.original || sampleRate != other.sampleRate ||
         protectionBit != other.protectionBit || layer != other.layer;
}

}  // namespace SPL_AES
