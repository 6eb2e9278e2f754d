// Tiny elementary streams that the detectors accept: MPEG-1 layer II, AAC
// ADTS and AC-3 audio frames and MPEG-1 video sequences.
#pragma once

#include <cstdint>
#include <vector>

namespace test_parsing {

// MPEG-1 layer II, 192 kbit/s, 48 kHz: 576-byte frames without padding.
constexpr uint32_t kMp2FrameSize = 576;

inline std::vector<uint8_t> Mp2Frames(int count, uint8_t seed = 0) {
  std::vector<uint8_t> out;
  for (int frame = 0; frame < count; ++frame) {
    out.insert(out.end(), {0xFF, 0xFD, 0xA4, 0x00});
    for (uint32_t i = 4; i < kMp2FrameSize; ++i)
      out.push_back(static_cast<uint8_t>((i * 7 + frame + seed) & 0x7F));
  }
  return out;
}

// Frame bodies that hold no sync word of any audio kind.
inline void AppendFrameBody(std::vector<uint8_t>& out, uint32_t headerBytes, uint32_t frameSize, int frame) {
  for (uint32_t i = headerBytes; i < frameSize; ++i)
    out.push_back(static_cast<uint8_t>((i * 7 + frame) & 0x7F));
}

// AAC ADTS, 48 kHz stereo, without CRC: 300-byte frames.
inline std::vector<uint8_t> AdtsAudioFrames(int count) {
  std::vector<uint8_t> out;
  for (int frame = 0; frame < count; ++frame) {
    out.insert(out.end(), {0xFF, 0xF1, 0x4C, 0x80, 0x25, 0x9F, 0xFC});
    AppendFrameBody(out, 7, 300, frame);
  }
  return out;
}

// AC-3, 48 kHz, 192 kbit/s stereo: 768-byte frames.
inline std::vector<uint8_t> Ac3AudioFrames(int count) {
  std::vector<uint8_t> out;
  for (int frame = 0; frame < count; ++frame) {
    out.insert(out.end(), {0x0B, 0x77, 0x12, 0x34, 0x14, 0x40, 0x5B, 0x60});
    AppendFrameBody(out, 8, 768, frame);
  }
  return out;
}

// Sequence header (352x288, 25 Hz), GOP, I picture and a slice of filler.
inline std::vector<uint8_t> Mpeg1VideoSequence(uint32_t sliceBytes) {
  std::vector<uint8_t> out = {0,    0,    1,    0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0,
                              0x80, 0,    0,    1,    0xB8, 0x00, 0x08, 0x00, 0x40, 0,    0,
                              1,    0x00, 0x00, 0x0F, 0xFF, 0xF8, 0,    0,    1,    0x01};
  for (uint32_t i = 0; i < sliceBytes; ++i) out.push_back(static_cast<uint8_t>(0x40 | (i & 0x3F)));
  return out;
}

}  // namespace test_parsing
