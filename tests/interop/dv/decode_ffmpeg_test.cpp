// Decoding against FFmpeg's DV decoder: every stream type of the corpus and
// a natural-looking clip, at full size (and SD and 720p at half size against
// ffmpeg's reduced-resolution decoding), compared plane by plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korvan/korvan.h"
#include "tests/common/test_support.h"
#include "tests/dv/support/picture_compare.h"
#include "tests/interop/common/ffmpeg_batch.h"

namespace {

using dvtest::Planes;
using dvtest::Sampling;

constexpr uint32_t kUyVy = 0x79567955;  // unclamped Cb Y Cr Y
constexpr uint32_t kDecodeUYVY = 0x59565955;

struct DecodeClip {
  const char* name;  // corpus dv/<name>.dv, or a generated clip
  uint32_t frame_bytes;
  uint32_t width;
  uint32_t height;
  Sampling sampling;
  const char* pix_fmt;
};

const DecodeClip kCorpus[] = {
    {"dv25_pal_420_4x3", 144000, 720, 576, Sampling::k420, "yuv420p"},
    {"dv25_pal_420_16x9", 144000, 720, 576, Sampling::k420, "yuv420p"},
    {"dv25_pal_420_il", 144000, 720, 576, Sampling::k420, "yuv420p"},
    {"dv25_pal_411_4x3", 144000, 720, 576, Sampling::k411, "yuv411p"},
    {"dv25_ntsc_411_4x3", 120000, 720, 480, Sampling::k411, "yuv411p"},
    {"dv25_ntsc_411_16x9", 120000, 720, 480, Sampling::k411, "yuv411p"},
    {"dv25_ntsc_411_il", 120000, 720, 480, Sampling::k411, "yuv411p"},
    {"dv50_pal_4x3", 288000, 720, 576, Sampling::k422, "yuv422p"},
    {"dv50_pal_il", 288000, 720, 576, Sampling::k422, "yuv422p"},
    {"dv50_ntsc_16x9", 240000, 720, 480, Sampling::k422, "yuv422p"},
    {"dvhd_720p50", 288000, 960, 720, Sampling::k422, "yuv422p"},
    {"dvhd_720p5994", 240000, 960, 720, Sampling::k422, "yuv422p"},
    {"dvhd_1080i50", 576000, 1440, 1080, Sampling::k422, "yuv422p"},
    {"dvhd_1080i50_il", 576000, 1440, 1080, Sampling::k422, "yuv422p"},
    {"dvhd_1080i5994", 480000, 1280, 1080, Sampling::k422, "yuv422p"},
};

// Where FFmpeg's decode of a clip at full or half size goes.
std::string reference_path(const std::string& dir, bool half) {
  return dir + (half ? "/ffmpeg_half.planes" : "/ffmpeg_full.planes");
}

// FFmpeg's decode of every frame of `path` in the clip's own planes, at full
// size or by its reduced-resolution decoding, to reference_path(dir, half)
// when `batch` runs.
void add_ffmpeg_decode(test::FfmpegBatch& batch, const std::string& path, const DecodeClip& clip, bool half,
                       const std::string& dir) {
  const size_t input = batch.input(path, std::string(half ? "-lowres 1 " : "") + "-f dv");
  batch.video_output(input, std::string("-f rawvideo -pix_fmt ") + clip.pix_fmt, reference_path(dir, half));
}

// FFmpeg's decode of the clip at the one size, from a start of its own.
std::string ffmpeg_decode(const std::string& path, const DecodeClip& clip, bool half) {
  const std::string dir = test::scratch_dir();
  test::FfmpegBatch batch;
  add_ffmpeg_decode(batch, path, clip, half, dir);
  EXPECT_TRUE(batch.run()) << batch.command();
  return reference_path(dir, half);
}

struct Limits {
  double min_psnr;
  int max_difference;  // -1: not checked
};

// Decodes every frame of `path` into UyVy at width x height and compares
// each plane with ffmpeg's decode in `reference`; prints the worst figures
// per clip. Half size ignores the 16:9 flag (no letterbox squeeze), as
// ffmpeg does.
void compare_with_ffmpeg(const std::string& path, const std::string& reference_planes, const DecodeClip& clip,
                         bool half, Limits limits) {
  const std::vector<uint8_t> file = test::read_file(path);
  const uint32_t width = half ? clip.width / 2 : clip.width;
  const uint32_t height = half ? clip.height / 2 : clip.height;
  const std::vector<Planes> reference =
      dvtest::split_planar_frames(test::read_output(reference_planes), width, height, clip.sampling);
  ASSERT_EQ(reference.size(), file.size() / clip.frame_bytes);
  const int32_t row_bytes = static_cast<int32_t>(2 * width);
  std::vector<uint8_t> picture(size_t{2} * width * height);
  double worst[3] = {99, 99, 99};
  int largest = 0;
  for (size_t f = 0; f < reference.size(); ++f) {
    ASSERT_EQ(DecompressBuffer_DV(file.data() + f * clip.frame_bytes, clip.frame_bytes, picture.data(),
                                  row_bytes, width, height, half ? kDVFlagWide : 0, kUyVy, 0, 0),
              1)
        << clip.name << " frame " << f;
    const Planes ours =
        dvtest::unpack_packed422(picture.data(), row_bytes, width, height, clip.sampling, false, !half);
    const dvtest::PlaneDifference d[3] = {dvtest::compare_planes(ours.y, reference[f].y),
                                          dvtest::compare_planes(ours.cb, reference[f].cb),
                                          dvtest::compare_planes(ours.cr, reference[f].cr)};
    for (int c = 0; c < 3; ++c) {
      worst[c] = std::min(worst[c], d[c].psnr);
      largest = std::max(largest, d[c].max_difference);
      EXPECT_GE(d[c].psnr, limits.min_psnr) << clip.name << " frame " << f << " plane " << c;
      if (limits.max_difference >= 0) {
        EXPECT_LE(d[c].max_difference, limits.max_difference)
            << clip.name << " frame " << f << " plane " << c;
      }
    }
  }
  std::printf("%-22s %s PSNR Y %.2f Cb %.2f Cr %.2f dB, max |diff| %d\n", clip.name, half ? "half" : "full",
              worst[0], worst[1], worst[2], largest);
}

constexpr Limits kFullSize{45.0, 4};
constexpr Limits kHalfSize{38.0, -1};

class DecodeCorpus : public ::testing::TestWithParam<DecodeClip> {};

TEST_P(DecodeCorpus, FullSizeMatchesFfmpeg) {
  const std::string path = test::corpus_path(std::string("dv/") + GetParam().name + ".dv");
  compare_with_ffmpeg(path, ffmpeg_decode(path, GetParam(), false), GetParam(), false, kFullSize);
}

TEST_P(DecodeCorpus, HalfSizeMatchesFfmpegLowres) {
  const DecodeClip& clip = GetParam();
  // 1080-line frames at half size need the widening output.
  if (clip.height == 1080) GTEST_SKIP();
  const std::string path = test::corpus_path(std::string("dv/") + clip.name + ".dv");
  compare_with_ffmpeg(path, ffmpeg_decode(path, clip, true), clip, true, kHalfSize);
}

// The four packings of one frame agree: UYVY is UyVy clamped to video
// levels on every path, YUY2 (also named YUYV) and YuYv are their byte-order
// twins.
TEST_P(DecodeCorpus, PackingsAgree) {
  const DecodeClip& clip = GetParam();
  const std::vector<uint8_t> file =
      test::read_file(test::corpus_path(std::string("dv/") + clip.name + ".dv"));
  for (const bool half : {false, true}) {
    if (half && clip.height == 1080) continue;
    const uint32_t width = half ? clip.width / 2 : clip.width;
    const uint32_t height = half ? clip.height / 2 : clip.height;
    auto decode = [&](uint32_t fourcc) {
      std::vector<uint8_t> picture(size_t{2} * width * height);
      EXPECT_GE(DecompressBuffer_DV(file.data(), clip.frame_bytes, picture.data(),
                                    static_cast<int32_t>(2 * width), width, height, 0, fourcc, 0, 0),
                1);
      return picture;
    };
    const std::vector<uint8_t> uyvy_unclamped = decode(kUyVy);
    const std::vector<uint8_t> uyvy = decode(kDecodeUYVY);
    const std::vector<uint8_t> yuy2 = decode(0x32595559);
    const std::vector<uint8_t> yuyv_unclamped = decode(0x76597559);
    EXPECT_EQ(decode(0x56595559), yuy2);
    for (size_t i = 0; i < uyvy.size(); i += 4) {
      const uint8_t* u = &uyvy_unclamped[i];
      const uint8_t clamped[4] = {std::clamp<uint8_t>(u[0], 16, 240), std::clamp<uint8_t>(u[1], 16, 235),
                                  std::clamp<uint8_t>(u[2], 16, 240), std::clamp<uint8_t>(u[3], 16, 235)};
      // Letterbox borders (16:9 at half size) are black, Y 0, in every packing.
      const bool border = u[1] == 0 && u[3] == 0 && u[0] == 128 && u[2] == 128;
      const uint8_t* expect = border ? u : clamped;
      ASSERT_EQ(0, std::memcmp(&uyvy[i], expect, 4)) << clip.name << " half " << half << " at " << i;
      const uint8_t swapped[4] = {uyvy[i + 1], uyvy[i], uyvy[i + 3], uyvy[i + 2]};
      ASSERT_EQ(0, std::memcmp(&yuy2[i], swapped, 4)) << clip.name << " at " << i;
      const uint8_t swapped_unclamped[4] = {u[1], u[0], u[3], u[2]};
      ASSERT_EQ(0, std::memcmp(&yuyv_unclamped[i], swapped_unclamped, 4)) << clip.name << " at " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, DecodeCorpus, ::testing::ValuesIn(kCorpus),
                         [](const auto& info) { return std::string(info.param.name); });

// A natural-looking picture (fine detail, smooth gradients) in every stream
// type, and moving interlaced pictures, which make the encoder choose 2-4-8
// blocks (a few hundred per frame).
struct NaturalClip {
  DecodeClip clip;
  const char* encode_options;
  const char* source = "mandelbrot=size=640x480:rate=25";
};

constexpr const char* kMovingFields = "testsrc2=size=720x576:rate=50,tinterlace=interleave_top";

const NaturalClip kNatural[] = {
    {{"natural_dv25_pal_420", 144000, 720, 576, Sampling::k420, "yuv420p"},
     "-s 720x576 -r 25 -pix_fmt yuv420p"},
    {{"natural_dv25_pal_411", 144000, 720, 576, Sampling::k411, "yuv411p"},
     "-s 720x576 -r 25 -pix_fmt yuv411p"},
    {{"natural_dv25_ntsc_411", 120000, 720, 480, Sampling::k411, "yuv411p"},
     "-s 720x480 -r 30000/1001 -pix_fmt yuv411p"},
    {{"natural_dv50_pal", 288000, 720, 576, Sampling::k422, "yuv422p"}, "-s 720x576 -r 25 -pix_fmt yuv422p"},
    {{"natural_dv50_ntsc", 240000, 720, 480, Sampling::k422, "yuv422p"},
     "-s 720x480 -r 30000/1001 -pix_fmt yuv422p"},
    {{"natural_dvhd_720p50", 288000, 960, 720, Sampling::k422, "yuv422p"},
     "-s 960x720 -r 50 -pix_fmt yuv422p"},
    {{"natural_dvhd_720p5994", 240000, 960, 720, Sampling::k422, "yuv422p"},
     "-s 960x720 -r 60000/1001 -pix_fmt yuv422p"},
    {{"natural_dvhd_1080i50", 576000, 1440, 1080, Sampling::k422, "yuv422p"},
     "-s 1440x1080 -r 25 -pix_fmt yuv422p"},
    {{"natural_dvhd_1080i5994", 480000, 1280, 1080, Sampling::k422, "yuv422p"},
     "-s 1280x1080 -r 30000/1001 -pix_fmt yuv422p"},
    {{"fields_dv25_pal_420", 144000, 720, 576, Sampling::k420, "yuv420p"}, "-pix_fmt yuv420p", kMovingFields},
    {{"fields_dv25_ntsc_411", 120000, 720, 480, Sampling::k411, "yuv411p"},
     "-s 720x480 -r 30000/1001 -pix_fmt yuv411p",
     kMovingFields},
    {{"fields_dv50_pal", 288000, 720, 576, Sampling::k422, "yuv422p"}, "-pix_fmt yuv422p", kMovingFields},
    // Black and white only: FFmpeg codes many macroblocks with class and QNO
    // pairs the standard lists no step for (class 3 at QNO 15: step 416).
    {{"binary_dvhd_720p50", 288000, 960, 720, Sampling::k422, "yuv422p"},
     "-pix_fmt yuv422p",
     "life=size=960x720:rate=50:mold=10:ratio=0.5:seed=1"},
};

class DecodeNatural : public ::testing::TestWithParam<NaturalClip> {};

TEST_P(DecodeNatural, FullAndHalfSizeMatchFfmpeg) {
  const NaturalClip& natural = GetParam();
  const std::string dir = test::scratch_dir();
  const std::string path = dir + "/clip.dv";
  const std::string command = std::string("ffmpeg -nostdin -y -v error -f lavfi -i ") + natural.source +
                              " -frames:v 2 -c:v dvvideo -fflags +bitexact -flags:v +bitexact" +
                              (natural.source == kMovingFields ? "+ildct " : " ") + natural.encode_options +
                              " -f dv " + test::shell_quote(path);
  ASSERT_EQ(test::run_command(command).exit_code, 0) << command;
  // Both sizes from one ffmpeg start.
  const bool half = natural.clip.height != 1080;
  test::FfmpegBatch batch;
  add_ffmpeg_decode(batch, path, natural.clip, false, dir);
  if (half) add_ffmpeg_decode(batch, path, natural.clip, true, dir);
  ASSERT_TRUE(batch.run()) << batch.command();
  compare_with_ffmpeg(path, reference_path(dir, false), natural.clip, false, kFullSize);
  if (half) compare_with_ffmpeg(path, reference_path(dir, true), natural.clip, true, kHalfSize);
}

INSTANTIATE_TEST_SUITE_P(Generated, DecodeNatural, ::testing::ValuesIn(kNatural),
                         [](const auto& info) { return std::string(info.param.clip.name); });

}  // namespace
