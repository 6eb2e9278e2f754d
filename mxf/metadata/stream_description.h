// The engine's description of a track's elementary stream: the values the
// file writer puts into the essence descriptors.
#pragma once

#include <cstdint>

struct MXFStreamDescription {
  // DV: kind 1 and 2 the two 25 Mb/s kinds, 3 the 50 Mb/s kind, 4 the
  // 720-line and 5 the 1080-line 100 Mb/s kinds; the frame-rate system code
  // (48 for 525-line material, 37 for 625-line 50 Hz, 80 for 720p50); layout
  // 1 for a progressive picture.
  uint32_t dv_kind = 0;
  uint32_t dv_system = 0;
  uint32_t dv_layout = 0;
  uint32_t aspect_ratio_numerator = 4;
  uint32_t aspect_ratio_denominator = 3;

  // MPEG-2 video, from the sequence header and extension. Profile codes 1
  // to 5 are simple, main, SNR, spatial and high, 6 the 4:2:2 profile and 7
  // multi-view; level codes 1 to 4 are low, main, high 1440 and high.
  uint32_t horizontal_size = 0;
  uint32_t vertical_size = 0;
  bool progressive_sequence = false;
  uint32_t bit_rate = 0;  // bits per second
  uint32_t vbv_delay = 0xFFFF;
  uint32_t profile = 0;
  uint32_t level = 0;
  uint32_t chroma_format = 1;  // 1 4:2:0, 2 4:2:2, 3 4:4:4

  // AES3 sound.
  uint32_t sample_rate = 48000;
  uint32_t bits_per_sample = 16;
};
