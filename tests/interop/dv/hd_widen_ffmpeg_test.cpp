// DVCPRO HD frames widened to the display width against FFmpeg's decode
// scaled with its Lanczos filter: mean absolute difference per plane and the
// horizontal offset between the two pictures, from the peak of their
// cross-correlation; the PSNR of the two is printed beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "korvan/korvan.h"
#include "tests/common/test_support.h"
#include "tests/dv/support/picture_compare.h"

namespace {

using dvtest::Planes;
using dvtest::Sampling;

struct HdClip {
  const char* name;
  uint32_t frame_bytes;
  uint32_t width;  // display size
  uint32_t height;
};

const HdClip kClips[] = {
    {"dvhd_720p50", 288000, 1280, 720},     {"dvhd_720p5994", 240000, 1280, 720},
    {"dvhd_1080i50", 576000, 1920, 1080},   {"dvhd_1080i50_il", 576000, 1920, 1080},
    {"dvhd_1080i5994", 480000, 1920, 1080},
};

// ffmpeg's decode (its reduced-resolution one with `lowres`) scaled to width x height.
std::vector<Planes> ffmpeg_scaled(const std::string& path, uint32_t width, uint32_t height, bool lowres) {
  const std::string command = std::string("ffmpeg -nostdin -v error ") + (lowres ? "-lowres 1 " : "") +
                              "-f dv -i " + test::shell_quote(path) + " -vf scale=" + std::to_string(width) +
                              ":" + std::to_string(height) + ":flags=lanczos -f rawvideo -pix_fmt yuv422p -";
  const test::CommandResult result = test::run_command(command);
  EXPECT_EQ(result.exit_code, 0) << command;
  return dvtest::split_planar_frames(result.output, width, height, Sampling::k422);
}

// UYVY and YUY2 hold luma in 16..235 and chroma in 16..240.
void clamp_to_video_levels(Planes& planes) {
  for (auto& v : planes.y) v = std::clamp<uint8_t>(v, 16, 235);
  for (auto* plane : {&planes.cb, &planes.cr}) {
    for (auto& v : *plane) v = std::clamp<uint8_t>(v, 16, 240);
  }
}

double mean_absolute_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

struct Figures {
  double mad[3] = {0, 0, 0};
  double psnr[3] = {99, 99, 99};
  double offset[3] = {0, 0, 0};
};

struct Limits {
  double mad;           // per plane
  double offset;        // pixels, either way
  bool lowres;          // against ffmpeg's reduced-resolution decode
  double min_psnr = 0;  // dB per plane; 0: not checked
};

// Decodes every frame of the clip into `format` at width x height and
// compares each plane with ffmpeg's decode scaled to that size.
void compare_widened(const HdClip& clip, uint32_t format, uint32_t width, uint32_t height, Limits limits) {
  const std::string path = test::corpus_path(std::string("dv/") + clip.name + ".dv");
  const std::vector<uint8_t> file = test::read_file(path);
  std::vector<Planes> reference = ffmpeg_scaled(path, width, height, limits.lowres);
  ASSERT_EQ(reference.size(), file.size() / clip.frame_bytes);
  for (Planes& planes : reference) clamp_to_video_levels(planes);
  const int32_t row_bytes = static_cast<int32_t>(2 * width);
  std::vector<uint8_t> picture(size_t{2} * width * height);
  Figures worst;
  for (size_t f = 0; f < reference.size(); ++f) {
    ASSERT_EQ(DecompressBuffer_DV(file.data() + f * clip.frame_bytes, clip.frame_bytes, picture.data(),
                                  row_bytes, width, height, 0, format, 0, 0),
              1)
        << clip.name << " frame " << f;
    const Planes ours = dvtest::unpack_packed422(picture.data(), row_bytes, width, height, Sampling::k422,
                                                 format == kDVFourCC_YUY2, true);
    const std::vector<uint8_t>* planes[3][2] = {
        {&ours.y, &reference[f].y}, {&ours.cb, &reference[f].cb}, {&ours.cr, &reference[f].cr}};
    for (int c = 0; c < 3; ++c) {
      const double mad = mean_absolute_difference(*planes[c][0], *planes[c][1]);
      const double offset =
          dvtest::horizontal_offset(*planes[c][0], *planes[c][1], c == 0 ? width : width / 2, height);
      EXPECT_LT(mad, limits.mad) << clip.name << " frame " << f << " plane " << c;
      EXPECT_LT(std::abs(offset), limits.offset) << clip.name << " frame " << f << " plane " << c;
      worst.mad[c] = std::max(worst.mad[c], mad);
      const double psnr = dvtest::compare_planes(*planes[c][0], *planes[c][1]).psnr;
      EXPECT_GE(psnr, limits.min_psnr) << clip.name << " frame " << f << " plane " << c;
      worst.psnr[c] = std::min(worst.psnr[c], psnr);
      if (std::abs(offset) > std::abs(worst.offset[c])) worst.offset[c] = offset;
    }
  }
  std::printf(
      "%-16s %s %4ux%-4u%s MAD Y %.3f Cb %.3f Cr %.3f  PSNR Y %.2f Cb %.2f Cr %.2f dB  offset Y %+.3f Cb "
      "%+.3f Cr "
      "%+.3f px\n",
      clip.name, format == kDVFourCC_UYVY ? "UYVY" : "YUY2", width, height, limits.lowres ? " lowres" : "",
      worst.mad[0], worst.mad[1], worst.mad[2], worst.psnr[0], worst.psnr[1], worst.psnr[2], worst.offset[0],
      worst.offset[1], worst.offset[2]);
}

class WidenCorpus : public ::testing::TestWithParam<HdClip> {};

TEST_P(WidenCorpus, MatchesFfmpegLanczosWithoutOffset) {
  const HdClip& clip = GetParam();
  for (const uint32_t format : {uint32_t{kDVFourCC_UYVY}, uint32_t{kDVFourCC_YUY2}}) {
    compare_widened(clip, format, clip.width, clip.height, {2.0, 0.25, false});
  }
}

// Half size (640 x 360, 960 x 540) widens the reduced picture the blocks
// decode to; ffmpeg scales its full picture down.
TEST_P(WidenCorpus, HalfSizeMatchesFfmpegScaledDown) {
  const HdClip& clip = GetParam();
  compare_widened(clip, kDVFourCC_UYVY, clip.width / 2, clip.height / 2, {2.0, 0.25, false});
}

// The same against ffmpeg's reduced-resolution decode widened by its Lanczos
// filter, the closer reference: both decode the blocks at half size.
TEST_P(WidenCorpus, HalfSizeMatchesFfmpegLowresWidened) {
  const HdClip& clip = GetParam();
  compare_widened(clip, kDVFourCC_UYVY, clip.width / 2, clip.height / 2, {2.0, 0.25, true, 38.0});
}

INSTANTIATE_TEST_SUITE_P(Corpus, WidenCorpus, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
