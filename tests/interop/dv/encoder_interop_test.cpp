// Our DV frames read by outside decoders and probes: FFmpeg's decode compared
// with the source against FFmpeg's own encoder, ffprobe and mediainfo on the
// format, aspect and rate, and libdv decoding the 4:2:0 frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "korvan/korvan.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"

namespace {

constexpr uint32_t kWidth = 720;

std::string q(const std::string& s) { return test::shell_quote(s); }

bool run(const std::string& command) { return test::run_command(command).exit_code == 0; }

// One frame of a lavfi source as packed Cb-Y-Cr-Y.
std::vector<uint8_t> make_source(const std::string& dir, const std::string& filter, uint32_t height) {
  const std::string path = dir + "/source.uyvy";
  const bool ok = run("ffmpeg -v error -y -f lavfi -i " + q(filter + "=size=720x" + std::to_string(height)) +
                      " -frames:v 1 -fflags +bitexact -pix_fmt uyvy422 -f rawvideo " + q(path));
  return ok ? test::read_file(path) : std::vector<uint8_t>{};
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& source, uint32_t height, uint32_t flags) {
  std::vector<uint8_t> frame(288000);
  // Video levels as they are: the unclamped source variant.
  const int32_t n = CompressBuffer_DV(source.data(), kWidth * 2, frame.data(), 0, kWidth, height, 0,
                                      flags, kDVFourCC_UyVy);
  frame.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return frame;
}

// FFmpeg's decode of a DV file back to packed Cb-Y-Cr-Y, to <dv>.uyvy when
// `batch` runs.
void add_decode(test::FfmpegBatch& batch, const std::string& dv) {
  batch.video_output(batch.input(dv), "-f rawvideo -pix_fmt uyvy422", dv + ".uyvy");
}

struct Psnr {
  double y, cb, cr;
};

Psnr psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se[3] = {0, 0, 0};
  size_t n[3] = {0, 0, 0};
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int plane = (i & 1) ? 0 : ((i & 2) ? 2 : 1);
    const double d = double(a[i]) - double(b[i]);
    se[plane] += d * d;
    ++n[plane];
  }
  auto db = [](double s, size_t k) { return s == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * k / s); };
  return {db(se[0], n[0]), db(se[1], n[1]), db(se[2], n[2])};
}

struct QualityCase {
  const char* name;
  const char* filter;
  uint32_t height;
  const char* rate;
  uint32_t flags;
  const char* ffmpeg_pix_fmt;
  bool chroma_comparable;  // 4:2:2: both sides sample chroma alike
  double chroma_floor;     // otherwise the least chroma PSNR
};

constexpr uint32_t kDV50 = kDVFlagEncode411 | kDVFlagEncode50Mbps;

const QualityCase kQualityCases[] = {
    {"testsrc2_dv25", "testsrc2", 576, "25", 0, "yuv420p", false, 30.0},
    {"mandelbrot_dv25", "mandelbrot", 576, "25", 0, "yuv420p", false, 30.0},
    {"testsrc2_dv25_411_625", "testsrc2", 576, "25", kDVFlagEncode411, "yuv411p", false, 25.0},
    {"mandelbrot_dv25_411_625", "mandelbrot", 576, "25", kDVFlagEncode411, "yuv411p", false, 25.0},
    {"testsrc2_dv25_525", "testsrc2", 480, "30000/1001", 0, "yuv411p", false, 25.0},
    {"mandelbrot_dv25_525", "mandelbrot", 480, "30000/1001", 0, "yuv411p", false, 25.0},
    {"testsrc2_dv50", "testsrc2", 576, "25", kDV50, "yuv422p", true, 0},
    {"mandelbrot_dv50", "mandelbrot", 576, "25", kDV50, "yuv422p", true, 0},
    {"testsrc2_dv50_525", "testsrc2", 480, "30000/1001", kDV50, "yuv422p", true, 0},
    {"mandelbrot_dv50_525", "mandelbrot", 480, "30000/1001", kDV50, "yuv422p", true, 0},
};

// dB by which our 4:2:2 chroma passes FFmpeg's on these pictures (3 to 4 dB
// today; behind it before the chroma classes followed the spare bits).
constexpr double kDV50ChromaLead = 2.0;

class EncoderQualityTest : public testing::TestWithParam<QualityCase> {};

// Luma is the fair comparison: on 625/50 4:2:0 our chroma lines come from
// alternate fields, as the DV standard samples them, while FFmpeg's
// decoder places them as progressive 4:2:0; 4:1:1 chroma is decimated by a
// filter centred elsewhere than the one FFmpeg's upsampler assumes.
TEST_P(EncoderQualityTest, FfmpegDecodeIsAsCloseAsFfmpegsOwnEncoder) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const QualityCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  const std::vector<uint8_t> source = make_source(dir, c.filter, c.height);
  ASSERT_EQ(source.size(), kWidth * c.height * 2);
  const std::vector<uint8_t> frame = encode(source, c.height, c.flags);
  ASSERT_FALSE(frame.empty());
  test::write_file(dir + "/ours.dv", frame);
  ASSERT_TRUE(run("ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 720x" + std::to_string(c.height) +
                  " -framerate " + c.rate + " -i " + q(dir + "/source.uyvy") + " -pix_fmt " + c.ffmpeg_pix_fmt +
                  " -c:v dvvideo -f dv " + q(dir + "/theirs.dv")));
  // Both frames decoded in one start.
  test::FfmpegBatch decode;
  add_decode(decode, dir + "/ours.dv");
  add_decode(decode, dir + "/theirs.dv");
  ASSERT_TRUE(decode.run());
  const std::vector<uint8_t> ours = test::read_file(dir + "/ours.dv.uyvy");
  ASSERT_EQ(ours.size(), source.size());
  const std::vector<uint8_t> theirs = test::read_file(dir + "/theirs.dv.uyvy");
  ASSERT_EQ(theirs.size(), source.size());

  // Our own decoder on our frame lands where FFmpeg's decode of it does.
  std::vector<uint8_t> own(source.size());
  ASSERT_EQ(DecompressBuffer_DV(frame.data(), static_cast<uint32_t>(frame.size()), own.data(),
                                kWidth * 2, kWidth, c.height, 0, kDVFourCC_UYVY, 0, 0),
            1);

  const Psnr a = psnr(source, ours), b = psnr(source, theirs), o = psnr(source, own);
  std::printf("%s: ours Y %.2f Cb %.2f Cr %.2f dB; ffmpeg Y %.2f Cb %.2f Cr %.2f dB; "
              "ours by our decoder Y %.2f dB\n",
              c.name, a.y, a.cb, a.cr, b.y, b.cb, b.cr, o.y);
  EXPECT_GE(a.y, b.y);
  EXPECT_NEAR(o.y, a.y, 0.5);
  if (c.chroma_comparable) {
    // Spare bits go to finer chroma classes: a clear lead, not a tie.
    EXPECT_GE(a.cb, b.cb + kDV50ChromaLead);
    EXPECT_GE(a.cr, b.cr + kDV50ChromaLead);
  } else {
    EXPECT_GE(a.cb, c.chroma_floor);
    EXPECT_GE(a.cr, c.chroma_floor);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, EncoderQualityTest, testing::ValuesIn(kQualityCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ProbeCase {
  const char* name;
  uint32_t height;
  uint32_t flags;
  const char* pix_fmt;
  const char* aspect;
  const char* rate;
  const char* mediainfo_rate;
  // 625/50 4:2:0 marks 16:9 as the consumer standard's full format (display
  // select 111), which MediaInfo reads as 4:3 and FFmpeg as 16:9.
  const char* mediainfo_aspect;
};

const ProbeCase kProbeCases[] = {
    {"dv25_625", 576, 0, "yuv420p", "4:3", "25/1", "25.000", "4:3"},
    {"dv25_625_wide", 576, kDVFlagWide, "yuv420p", "16:9", "25/1", "25.000", "4:3"},
    {"dv25_625_411", 576, kDVFlagEncode411, "yuv411p", "4:3", "25/1", "25.000", "4:3"},
    {"dv25_625_411_wide", 576, kDVFlagEncode411 | kDVFlagWide, "yuv411p", "16:9", "25/1", "25.000",
     "16:9"},
    {"dv25_525", 480, 0, "yuv411p", "4:3", "30000/1001", "29.970", "4:3"},
    {"dv25_525_wide", 480, kDVFlagWide, "yuv411p", "16:9", "30000/1001", "29.970", "16:9"},
    {"dv50_625", 576, kDVFlagEncode411 | kDVFlagEncode50Mbps, "yuv422p", "4:3", "25/1", "25.000",
     "4:3"},
    {"dv50_625_wide", 576, kDVFlagEncode411 | kDVFlagEncode50Mbps | kDVFlagWide, "yuv422p", "16:9",
     "25/1", "25.000", "16:9"},
    {"dv50_525", 480, kDVFlagEncode411 | kDVFlagEncode50Mbps, "yuv422p", "4:3", "30000/1001",
     "29.970", "4:3"},
    {"dv50_525_wide", 480, kDVFlagEncode411 | kDVFlagEncode50Mbps | kDVFlagWide, "yuv422p", "16:9",
     "30000/1001", "29.970", "16:9"},
};

class EncoderProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(EncoderProbeTest, ProbesReportFormatAspectAndRate) {
  if (!test::have_tool("ffprobe") || !test::have_tool("mediainfo")) GTEST_SKIP() << "tools missing";
  const ProbeCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  const std::vector<uint8_t> frame = encode(make_source(dir, "testsrc2", c.height), c.height, c.flags);
  ASSERT_FALSE(frame.empty());
  const std::string dv = dir + "/probe.dv";
  test::write_file(dv, frame);
  const std::string probe =
      test::run_command("ffprobe -v error -select_streams v:0 -show_entries "
                        "stream=codec_name,width,height,pix_fmt,display_aspect_ratio,r_frame_rate "
                        "-of default=nw=1 " + q(dv))
          .output;
  EXPECT_NE(probe.find("codec_name=dvvideo"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=720"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=" + std::to_string(c.height)), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::string("pix_fmt=") + c.pix_fmt), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::string("display_aspect_ratio=") + c.aspect), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::string("r_frame_rate=") + c.rate), std::string::npos) << probe;
  const std::string info =
      test::run_command("mediainfo --Inform='Video;%Format%|%DisplayAspectRatio/String%|%FrameRate%' " +
                        q(dv))
          .output;
  EXPECT_EQ(info.substr(0, info.find_last_not_of("\n") + 1),
            std::string("DV|") + c.mediainfo_aspect + "|" + c.mediainfo_rate);
}

INSTANTIATE_TEST_SUITE_P(Types, EncoderProbeTest, testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderLibdvTest, LibdvDecodesOurFrames) {
  if (!test::have_tool("playdv") || !test::have_tool("xvfb-run") || !test::have_tool("ffmpeg")) {
    GTEST_SKIP() << "libdv's playdv or xvfb-run missing";
  }
  const std::string dir = test::scratch_dir();
  const std::vector<uint8_t> frame = encode(make_source(dir, "testsrc2", 576), 576, 0);
  ASSERT_FALSE(frame.empty());
  test::write_file(dir + "/libdv.dv", frame);
  // playdv wants a display even when it only dumps frames, and reads the file from stdin.
  ASSERT_TRUE(run("cd " + q(dir) + " && timeout 60 xvfb-run -a playdv --disable-audio --no-mmap "
                  "--dump-frames=libdv%03d.ppm -n 1 -- < libdv.dv > /dev/null 2>&1"));
  ASSERT_TRUE(run("ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 720x576 -i " +
                  q(dir + "/source.uyvy") + " -pix_fmt rgb24 -f rawvideo " + q(dir + "/source.rgb") +
                  " && ffmpeg -v error -y -i " + q(dir + "/libdv000.ppm") +
                  " -pix_fmt rgb24 -f rawvideo " + q(dir + "/libdv.rgb")));
  const std::vector<uint8_t> a = test::read_file(dir + "/source.rgb");
  const std::vector<uint8_t> b = test::read_file(dir + "/libdv.rgb");
  ASSERT_EQ(a.size(), b.size());
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double db = 10 * std::log10(255.0 * 255.0 * a.size() / se);
  std::printf("libdv decode of our frame: %.2f dB (RGB)\n", db);
  // libdv's RGB conversion alone costs several dB on the saturated bars.
  EXPECT_GT(db, 28.0);
}

}  // namespace
