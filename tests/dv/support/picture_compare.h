// Pictures as planes, for comparing our packed 4:2:2 output with a
// reference decoder's planar output: unpacking, reading ffmpeg's raw
// frames, PSNR and the largest difference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dvtest {

// The chroma sampling of a coded picture (how many samples the reference
// decoder's planes hold).
enum class Sampling { k420, k411, k422 };

struct Planes {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t chroma_width = 0;
  uint32_t chroma_height = 0;
  std::vector<uint8_t> y, cb, cr;
};

Planes make_planes(uint32_t width, uint32_t height, Sampling sampling);

// Takes the coded chroma samples back out of a packed 4:2:2 picture: every
// pair's chroma for 4:2:2, every second pair's for 4:1:1, and for 4:2:0 the
// rows that carry each chroma row (`field_chroma`: full-size pictures, where
// chroma row 2k sits on row 4k and 2k + 1 on 4k + 1; else row 2j on row 4j..).
Planes unpack_packed422(const uint8_t* picture, int32_t row_bytes, uint32_t width, uint32_t height,
                        Sampling sampling, bool luma_first, bool field_chroma);

// Consecutive planar frames (Y, then Cb, then Cr) as ffmpeg's rawvideo writes them.
std::vector<Planes> split_planar_frames(const std::string& bytes, uint32_t width, uint32_t height,
                                        Sampling sampling);

struct PlaneDifference {
  double psnr = 0;  // dB; 99 when identical
  int max_difference = 0;
};
PlaneDifference compare_planes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// How far (in pixels, to a fraction) `ours` lies right of `reference`, two
// planes of width x height: the peak of the cross-correlation of their
// horizontal gradients over shifts -3..3, refined by a parabola.
double horizontal_offset(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& reference,
                         uint32_t width, uint32_t height);

}  // namespace dvtest
