// Decoding to the RGB formats against FFmpeg: its DV decode converted by
// swscale (BT.601, full-range output) to bgr24, bgra, rgb555le and
// rgb565le, and for the studio-range formats (which swscale does not write)
// its planar decode converted with double-precision BT.601. Every stream
// type of the corpus at full size, and SD and 720p at half size against
// ffmpeg's reduced-resolution decode.
//
// The two decoders bring 4:2:0 and 4:1:1 chroma to the pixels differently
// (field-wise rows, interpolation), which at the test pictures' sharp colour
// edges is worth whole levels; there the pixels whose chroma is flat around
// them are compared, which checks the colour arithmetic alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "korvan/korvan.h"
#include "tests/common/test_support.h"
#include "tests/dv/support/picture_compare.h"
#include "tests/interop/common/ffmpeg_batch.h"

namespace {

using dvtest::Sampling;

struct Clip {
  const char* name;
  uint32_t frame_bytes, width, height;
  Sampling sampling;
  const char* pix_fmt;
};

const Clip kClips[] = {
    {"dv25_pal_420_4x3", 144000, 720, 576, Sampling::k420, "yuv420p"},
    {"dv25_pal_411_4x3", 144000, 720, 576, Sampling::k411, "yuv411p"},
    {"dv25_ntsc_411_4x3", 120000, 720, 480, Sampling::k411, "yuv411p"},
    {"dv50_pal_4x3", 288000, 720, 576, Sampling::k422, "yuv422p"},
    {"dv50_ntsc_4x3", 240000, 720, 480, Sampling::k422, "yuv422p"},
    {"dvhd_720p50", 288000, 960, 720, Sampling::k422, "yuv422p"},
    {"dvhd_720p5994", 240000, 960, 720, Sampling::k422, "yuv422p"},
    {"dvhd_1080i50", 576000, 1440, 1080, Sampling::k422, "yuv422p"},
    {"dvhd_1080i5994", 480000, 1280, 1080, Sampling::k422, "yuv422p"},
};

// How a format's bytes become B, G, R levels (0..255) for comparison.
struct Format {
  const char* name;
  uint32_t fourcc;
  uint32_t bytes;
  const char* ffmpeg_pix_fmt;  // null: studio range, against the double-precision reference
  int green_bits;              // 8, or the field widths of the 16-bit formats
};

const Format kFormats[] = {
    {"BGR3", kDVFourCC_BGR3, 3, "bgr24", 8},    {"BGR4", kDVFourCC_BGR4, 4, "bgra", 8},
    {"BGRA", kDVFourCC_BGRA, 4, "bgra", 8},     {"R24C", kDVFourCC_R24C, 3, nullptr, 8},
    {"R32C", kDVFourCC_R32C, 4, nullptr, 8},    {"R555", kDVFourCC_R555, 2, "rgb555le", 5},
    {"R565", kDVFourCC_R565, 2, "rgb565le", 6},
};

constexpr size_t kRgbFrames = 3;

// Where FFmpeg's decode of the first frames goes, in the given pixel format.
std::string ffmpeg_output_path(const std::string& dir, const char* pix_fmt) {
  return dir + "/" + pix_fmt + ".raw";
}

// FFmpeg's decode of the clip's first frames, in its own planes and
// converted by swscale to every RGB format swscale writes, from one start.
bool decode_with_ffmpeg(const std::string& path, bool lowres, const Clip& clip, const std::string& dir) {
  test::FfmpegBatch batch;
  const size_t input = batch.input(path, std::string(lowres ? "-lowres 1 " : "") + "-f dv");
  const std::string frames = "-frames:v " + std::to_string(kRgbFrames) + " -f rawvideo -pix_fmt ";
  batch.video_output(input, frames + clip.pix_fmt, ffmpeg_output_path(dir, clip.pix_fmt));
  std::set<std::string> converted;
  for (const Format& format : kFormats) {
    if (!format.ffmpeg_pix_fmt || !converted.insert(format.ffmpeg_pix_fmt).second) continue;
    batch.video_output(input,
                       "-vf scale=out_color_matrix=bt601:out_range=pc " + frames + format.ffmpeg_pix_fmt,
                       ffmpeg_output_path(dir, format.ffmpeg_pix_fmt));
  }
  const bool ok = batch.run();
  EXPECT_TRUE(ok) << batch.command();
  return ok;
}

// B, G, R of every pixel as levels. The 16-bit formats give the centre of
// each field's step, so a field one step off shows as a difference of one
// step.
std::vector<double> levels(const uint8_t* bytes, size_t pixels, const Format& f) {
  std::vector<double> out(3 * pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = bytes + i * f.bytes;
    if (f.bytes >= 3) {
      for (int c = 0; c < 3; ++c) out[3 * i + c] = p[c];
      continue;
    }
    const int w = p[0] | p[1] << 8;
    const int g_shift = f.green_bits == 6 ? 2 : 3;
    out[3 * i] = (w & 31) * 8 + 4;
    out[3 * i + 1] = ((w >> 5) & ((1 << f.green_bits) - 1)) * (1 << g_shift) + (1 << g_shift) / 2;
    out[3 * i + 2] = ((w >> (5 + f.green_bits)) & 31) * 8 + 4;
  }
  return out;
}

// Studio-range B, G, R from planar Y'CbCr, chroma repeated over the pixels it covers.
std::vector<double> studio_reference(const dvtest::Planes& p) {
  std::vector<double> out(size_t{3} * p.width * p.height);
  const uint32_t cw = p.width / p.chroma_width, ch = p.height / p.chroma_height;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const size_t c = size_t(y / ch) * p.chroma_width + x / cw;
      const double luma = p.y[size_t(y) * p.width + x], u = p.cb[c] - 128.0, v = p.cr[c] - 128.0;
      const double gain = 219.0 / 255.0;
      double* o = &out[3 * (size_t(y) * p.width + x)];
      o[0] = std::clamp(std::round(luma + gain * 2.01737 * u), 0.0, 255.0);
      o[1] = std::clamp(std::round(luma - gain * (0.39176 * u + 0.81297 * v)), 0.0, 255.0);
      o[2] = std::clamp(std::round(luma + gain * 1.59612 * v), 0.0, 255.0);
    }
  }
  return out;
}

// Pixels whose chroma sample and its eight neighbours agree within 2 levels
// in both planes (every pixel for 4:2:2, where both decoders repeat chroma).
std::vector<bool> flat_chroma(const dvtest::Planes& p, bool all) {
  std::vector<bool> flat(size_t{p.width} * p.height, true);
  if (all) return flat;
  const uint32_t cw = p.width / p.chroma_width, ch = p.height / p.chroma_height;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const int cx = int(x / cw), cy = int(y / ch);
      bool same = true;
      for (int dy = -1; dy <= 1 && same; ++dy) {
        for (int dx = -1; dx <= 1 && same; ++dx) {
          const int nx = std::clamp(cx + dx, 0, int(p.chroma_width) - 1);
          const int ny = std::clamp(cy + dy, 0, int(p.chroma_height) - 1);
          const size_t a = size_t(cy) * p.chroma_width + cx, b = size_t(ny) * p.chroma_width + nx;
          same = std::abs(p.cb[a] - p.cb[b]) <= 2 && std::abs(p.cr[a] - p.cr[b]) <= 2;
        }
      }
      flat[size_t(y) * p.width + x] = same;
    }
  }
  return flat;
}

struct Figures {
  double psnr = 99, mean = 0;
  double max = 0;
  double within = 1;  // fraction of samples within the allowance
};

Figures compare(const std::vector<double>& ours, const std::vector<double>& ref,
                const std::vector<bool>& mask, double allowance) {
  double squares = 0, sum = 0, largest = 0;
  size_t near = 0, count = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (!mask[i / 3]) continue;
    ++count;
    const double d = std::abs(ours[i] - ref[i]);
    squares += d * d;
    sum += d;
    largest = std::max(largest, d);
    if (d <= allowance) ++near;
  }
  const double mse = squares / double(count);
  return {mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse), sum / double(count), largest,
          double(near) / double(count)};
}

void compare_clip(const Clip& clip, bool half) {
  const std::string path = test::corpus_path(std::string("dv/") + clip.name + ".dv");
  const std::vector<uint8_t> file = test::read_file(path);
  const uint32_t width = half ? clip.width / 2 : clip.width;
  const uint32_t height = half ? clip.height / 2 : clip.height;
  const size_t pixels = size_t{width} * height;
  const size_t frames = std::min(kRgbFrames, file.size() / clip.frame_bytes);
  const std::string dir = test::scratch_dir();
  ASSERT_TRUE(decode_with_ffmpeg(path, half, clip, dir));
  const std::vector<dvtest::Planes> planes = dvtest::split_planar_frames(
      test::read_output(ffmpeg_output_path(dir, clip.pix_fmt)), width, height, clip.sampling);
  ASSERT_EQ(planes.size(), frames);
  std::vector<std::vector<bool>> masks;
  double compared = 0;
  for (const dvtest::Planes& p : planes) {
    masks.push_back(flat_chroma(p, clip.sampling == Sampling::k422));
    compared += double(std::count(masks.back().begin(), masks.back().end(), true)) / double(pixels * frames);
  }
  for (const Format& format : kFormats) {
    const std::string converted = format.ffmpeg_pix_fmt
                                      ? test::read_output(ffmpeg_output_path(dir, format.ffmpeg_pix_fmt))
                                      : std::string();
    const uint32_t ref_bytes = format.ffmpeg_pix_fmt ? format.bytes : 3;
    if (format.ffmpeg_pix_fmt) {
      ASSERT_EQ(converted.size(), frames * pixels * ref_bytes);
    }
    // One step of the 16-bit fields; two levels for the 8-bit ones.
    const double allowance = format.bytes == 2 ? 8 : 2;
    Figures worst{99, 0, 0, 1};
    const int32_t row_bytes = static_cast<int32_t>(format.bytes * width);
    std::vector<uint8_t> picture(pixels * format.bytes);
    for (size_t f = 0; f < frames; ++f) {
      ASSERT_EQ(DecompressBuffer_DV(file.data() + f * clip.frame_bytes, clip.frame_bytes, picture.data(),
                                    row_bytes, width, height, half ? kDVFlagWide : 0, format.fourcc, 0, 0),
                1)
          << clip.name << " " << format.name;
      const std::vector<double> ours = levels(picture.data(), pixels, format);
      const std::vector<double> ref =
          format.ffmpeg_pix_fmt
              ? levels(reinterpret_cast<const uint8_t*>(converted.data()) + f * pixels * ref_bytes, pixels,
                       format)
              : studio_reference(planes[f]);
      const Figures d = compare(ours, ref, masks[f], allowance);
      worst = {std::min(worst.psnr, d.psnr), std::max(worst.mean, d.mean), std::max(worst.max, d.max),
               std::min(worst.within, d.within)};
      if (format.bytes == 4) {
        for (size_t i = 0; i < pixels; ++i) {
          ASSERT_EQ(picture[4 * i + 3], 255) << format.name << " X at " << i;
        }
      }
    }
    std::printf(
        "%-18s %s %s PSNR %.2f dB, mean |diff| %.3f, max %.0f, within %.0f: %.3f%% (%.0f%% of pixels)\n",
        clip.name, half ? "half" : "full", format.name, worst.psnr, worst.mean, worst.max, allowance,
        100 * worst.within, 100 * compared);
    EXPECT_GE(worst.psnr, 40.0) << clip.name << " " << format.name;
    EXPECT_GE(worst.within, 0.99) << clip.name << " " << format.name;
  }
}

class RgbAgainstFfmpeg : public ::testing::TestWithParam<Clip> {};

TEST_P(RgbAgainstFfmpeg, FullSize) {
  compare_clip(GetParam(), false);
}

TEST_P(RgbAgainstFfmpeg, HalfSize) {
  if (GetParam().height == 1080) GTEST_SKIP() << "1080-line half size is the widening path";
  compare_clip(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RgbAgainstFfmpeg, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
