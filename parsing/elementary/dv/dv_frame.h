// Properties of one DV frame (consumer DV25, DVCPRO 25/50, DVCPRO HD) read
// from its DIF header, VAUX and AAUX packs, without decoding it.
#pragma once

#include <cstdint>

namespace SPL_DV {

enum E_DVFormat : uint32_t {
  DV_Unknown = 0,
  DV_DV25 = 1,
  DV_DVCPRO25 = 2,
  DV_DVCPRO50 = 3,
  DV_DVCPROHD720p = 4,
  DV_DVCPROHD1080i = 5,
};

struct DVFrameInfo {
  uint32_t width;             // 720, 1280 or 1920
  uint32_t height;            // 480, 576, 720 or 1080
  uint32_t aspectNumerator;   // 16:9 or 4:3
  uint32_t aspectDenominator;
  uint32_t rateCode;          // BCD frame-rate code as found (0x25, 0x30, 0x24, 0x50, 0x60)
  uint32_t rateValue;         // rateCode read as decimal, times 1000 for /1001 rates
  uint32_t systemRateCode;    // 0x25, 0x30, 0x50 or 0x60
  uint32_t rateNumerator;
  uint32_t rateDenominator;
  uint32_t pulldownKind;      // 0 none; 1, 2 from pack 0x64; 3 for 720-line 25/30
  uint32_t pulldownPhase;
  uint32_t pack64Flag;        // pack 0x64 PC1 bit 4
  uint32_t scanCode;          // 1 progressive, 2 interlaced SD, 3 interlaced 1080
  uint32_t frameSize;         // bytes, all channels
  uint32_t reserved[5];
  uint32_t format;            // E_DVFormat
};
static_assert(sizeof(DVFrameInfo) == 80);

struct DVFrameAudio {
  uint32_t kind;  // 4 when filled
  uint32_t reserved1[2];
  uint32_t sampleRate;
  uint32_t bitsPerSample;
  uint32_t channels;
  uint32_t reserved2[2];
  uint32_t bytesPerSampleFrame;
};
static_assert(sizeof(DVFrameAudio) == 36);

// Bytes from the frame start that the header parse needs: the DIF header,
// subcode and VAUX blocks of the first DIF sequence.
inline constexpr uint32_t kDVHeaderBytes = 480;

// 0 when the frame is usable, 1 when not. Reads only the size bytes given:
// audio is read from the DIF channels that lie wholly inside them. audio and
// audioPresent may be null.
uint32_t ParseDVFrameInfo(const uint8_t* data, uint32_t size, DVFrameInfo* info,
                          DVFrameAudio* audio, uint32_t* audioPresent);

}  // namespace SPL_DV
