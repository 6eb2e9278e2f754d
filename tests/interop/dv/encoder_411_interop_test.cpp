// Our 4:1:1 and half-size frames read by outside decoders: FFmpeg's decode
// of 625/50 and 525/60 4:1:1 frames from every source variant compared with
// its own encoder on the same source, libdv decoding them, and 360-wide
// sources (ending at a guard page) coded as full-size frames whose decode
// matches the source enlarged by pixel repetition.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dv/core/pixel_format.h"
#include "dv/core/placement.h"
#include "dv/input/input_converters.h"
#include "korvan/korvan.h"
#include "tests/common/test_support.h"
#include "tests/dv/support/guarded_picture.h"
#include "tests/dv/support/picture_compare.h"
#include "tests/interop/common/ffmpeg_batch.h"

namespace {

constexpr uint32_t kWidth = 720;

std::string q(const std::string& s) {
  return test::shell_quote(s);
}
bool run(const std::string& command) {
  return test::run_command(command).exit_code == 0;
}

std::string size_of(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Y, Cb and Cr planes of one 4:4:4 picture.
struct Picture444 {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, cb, cr;
};

Picture444 read_yuv444(const std::string& path, uint32_t width, uint32_t height) {
  const std::vector<uint8_t> bytes = test::read_file(path);
  Picture444 p{width, height, {}, {}, {}};
  const size_t plane = static_cast<size_t>(width) * height;
  if (bytes.size() != 3 * plane) return p;
  p.y.assign(bytes.begin(), bytes.begin() + plane);
  p.cb.assign(bytes.begin() + plane, bytes.begin() + 2 * plane);
  p.cr.assign(bytes.begin() + 2 * plane, bytes.end());
  return p;
}

// FFmpeg's decode of a DV file, brought to 4:4:4 by FFmpeg's own scaler (the
// same for every frame compared), written to <dv>.yuv when `batch` runs;
// returns the file's input index in the batch.
size_t decode_to_444(test::FfmpegBatch& batch, const std::string& dv) {
  const size_t input = batch.input(dv);
  batch.video_output(input, "-f rawvideo -pix_fmt yuv444p", dv + ".yuv");
  return input;
}

struct Psnr {
  double y, cb, cr;
};

Psnr psnr(const Picture444& a, const Picture444& b) {
  return {dvtest::compare_planes(a.y, b.y).psnr, dvtest::compare_planes(a.cb, b.cb).psnr,
          dvtest::compare_planes(a.cr, b.cr).psnr};
}

// --- sources in every variant ------------------------------------------------

struct Variant {
  const char* name;
  uint32_t fourcc;
  uint32_t flags;  // the alpha-over-black bit where the variant needs it
  int bytes_per_pixel;
  const char* ffmpeg_pix_fmt;  // the layout FFmpeg writes; null for VUYA, built from the planes
  bool studio;                 // RGB rescaled to 16..235 after FFmpeg wrote it
};

const Variant kVariants[] = {
    {"vuya", kDVFourCC_VUYA, 0, 4, nullptr, false},
    {"vuya_over_black", kDVFourCC_VUYA, kDVFlagAlphaOverBlack, 4, nullptr, false},
    {"uyvy", kDVFourCC_UYVY, 0, 2, "uyvy422", false},
    {"uyvy_unclamped", kDVFourCC_UyVy, 0, 2, "uyvy422", false},
    {"yuy2", kDVFourCC_YUY2, 0, 2, "yuyv422", false},
    {"yuy2_unclamped", kDVFourCC_YuYv, 0, 2, "yuyv422", false},
    {"bgr3", kDVFourCC_BGR3, 0, 3, "bgr24", false},
    {"bgr3_studio", kDVFourCC_R24C, 0, 3, "bgr24", true},
    {"bgr4", kDVFourCC_BGR4, 0, 4, "bgra", false},
    {"bgra_over_black", kDVFourCC_BGRA, kDVFlagAlphaOverBlack, 4, "bgra", false},
    {"bgr4_studio", kDVFourCC_R32C, 0, 4, "bgra", true},
    {"bgr4_studio_over_black", kDVFourCC_R32C, kDVFlagAlphaOverBlack, 4, "bgra", true},
};

// The layout FFmpeg reads the variant's picture from: variants sharing it
// give FFmpeg's encoder the same input.
std::string ffmpeg_layout(const Variant& v) {
  return v.ffmpeg_pix_fmt ? v.ffmpeg_pix_fmt : "yuv444p";
}

// One test picture: the 4:4:4 planes that count as the truth, and the same
// picture in a variant's layout for us and in a layout FFmpeg reads for its
// own encoder.
class Source {
 public:
  Source(const std::string& dir, const char* filter, uint32_t width, uint32_t height)
      : dir_(dir), width_(width), height_(height) {
    ok_ = run("ffmpeg -v error -y -f lavfi -i " + q(std::string(filter) + "=size=" + size_of(width, height)) +
              " -frames:v 1 -fflags +bitexact -pix_fmt yuv444p -f rawvideo " + q(truth_path()));
    truth_ = read_yuv444(truth_path(), width, height);
    ok_ = ok_ && !truth_.y.empty() && write_ffmpeg_layouts();
  }
  bool ok() const { return ok_; }
  const Picture444& truth() const { return truth_; }
  std::string truth_path() const { return dir_ + "/truth.yuv"; }

  // FFmpeg's input for the variant: its own layout, or the truth planes.
  std::string ffmpeg_input_options(const Variant& v) const {
    return "-f rawvideo -pix_fmt " + ffmpeg_layout(v) + " -s " + size_of(width_, height_);
  }
  std::string ffmpeg_input_path(const Variant& v) const {
    return v.ffmpeg_pix_fmt ? layout_path(v.ffmpeg_pix_fmt) : truth_path();
  }

  // The picture in the variant's layout, rows width x bytes per pixel apart.
  std::vector<uint8_t> in_layout(const Variant& v) const {
    if (!v.ffmpeg_pix_fmt) {  // VUYA: Cr, Cb, Y, opaque alpha
      std::vector<uint8_t> out(truth_.y.size() * 4);
      for (size_t i = 0; i < truth_.y.size(); ++i) {
        out[4 * i] = truth_.cr[i];
        out[4 * i + 1] = truth_.cb[i];
        out[4 * i + 2] = truth_.y[i];
        out[4 * i + 3] = 255;
      }
      return out;
    }
    std::vector<uint8_t> out = test::read_file(layout_path(v.ffmpeg_pix_fmt));
    if (v.studio) {  // B, G, R to 16..235; alpha stays
      for (size_t i = 0; i < out.size(); ++i) {
        if (v.bytes_per_pixel == 4 && i % 4 == 3) continue;
        out[i] = static_cast<uint8_t>(16 + (out[i] * 219 + 127) / 255);
      }
    }
    return out;
  }

 private:
  std::string layout_path(const std::string& pix_fmt) const { return dir_ + "/" + pix_fmt + ".raw"; }

  // Every layout FFmpeg writes for the variants, converted from the truth
  // planes in one start.
  bool write_ffmpeg_layouts() const {
    std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv444p -s " + size_of(width_, height_) +
                          " -i " + q(truth_path());
    std::set<std::string> written;
    for (const Variant& v : kVariants) {
      if (!v.ffmpeg_pix_fmt || !written.insert(v.ffmpeg_pix_fmt).second) continue;
      command +=
          std::string(" -pix_fmt ") + v.ffmpeg_pix_fmt + " -f rawvideo " + q(layout_path(v.ffmpeg_pix_fmt));
    }
    return run(command);
  }

  std::string dir_;
  uint32_t width_, height_;
  bool ok_ = false;
  Picture444 truth_;
};

std::vector<uint8_t> encode(const uint8_t* source, int32_t row_bytes, uint32_t width, uint32_t height,
                            uint32_t flags, uint32_t fourcc) {
  std::vector<uint8_t> frame(144000);
  const int32_t n = CompressBuffer_DV(source, row_bytes, frame.data(), 0, width, height, 0, flags, fourcc);
  frame.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return frame;
}

struct System {
  const char* name;
  uint32_t height;
  uint32_t flags;  // 625/50 4:1:1 needs the flag; 525/60 is 4:1:1 by its height
  const char* rate;
};
const System k625{"625", 576, kDVFlagEncode411, "25"};
const System k525{"525", 480, 0, "30000/1001"};

// How far our luma may trail FFmpeg's own encoder on the same source.
constexpr double kLumaMarginToFfmpeg = 0.5;

// Full-range compositing over black lifts black to 1 even where alpha is
// opaque, so that variant's picture is not the source FFmpeg encodes.
bool composite_changes_picture(const Variant& v) {
  return (v.flags & kDVFlagAlphaOverBlack) && v.fourcc == kDVFourCC_BGRA;
}

// --- 4:1:1 frames against FFmpeg ------------------------------------------------

// The 4:1:1 planes our converter hands the encoder for a picture: what an
// exact decoder of our frame would give back, less the coding loss.
dvtest::Planes delivered_planes(const Variant& v, uint32_t type, const std::vector<uint8_t>& picture,
                                uint32_t height) {
  dvtest::Planes p = dvtest::make_planes(kWidth, height, dvtest::Sampling::k411);
  const DVInputConverterFactory factory =
      dv_input_converter_factory(*dv_pixel_format_from_fourcc(v.fourcc, DVDirection::kEncode), v.flags);
  DVInputConverter* conv = factory(0, type);
  if (conv->configure(conv, picture.data(), static_cast<int32_t>(kWidth * v.bytes_per_pixel), kWidth,
                      height) != 0) {
    conv->destroy(conv);
    return {};
  }
  conv->prepare_frame(conv);
  const DVMacroblockPosition* placement = kDVMacroblockPlacement[type];
  for (uint32_t i = 0; i < dv_placement_set_size(type); ++i) {
    const auto [x, y] = placement[i];
    DVMacroblock mb;
    conv->fetch_macroblock(conv, x, y, &mb);
    const bool edge = x >= 704;
    for (uint32_t r = 0; r < (edge ? 16u : 8u); ++r) {
      for (uint32_t c = 0; c < (edge ? 16u : 32u); ++c) {
        const uint32_t block = edge ? (r / 8) * 2 + c / 8 : c / 8;
        p.y[(y + r) * kWidth + x + c] = mb.block[block][8 * (r % 8) + c % 8];
      }
      for (uint32_t c = 0; c < (edge ? 4u : 8u); ++c) {
        const uint32_t at = 8 * (r % 8) + c + (edge && r >= 8 ? 4 : 0);
        p.cr[(y + r) * (kWidth / 4) + x / 4 + c] = mb.block[kDVBlockCr][at];
        p.cb[(y + r) * (kWidth / 4) + x / 4 + c] = mb.block[kDVBlockCb][at];
      }
    }
  }
  conv->destroy(conv);
  return p;
}

// The one frame of a planar file FFmpeg wrote; empty planes otherwise.
dvtest::Planes read_one_frame(const std::string& path, uint32_t height, dvtest::Sampling sampling) {
  std::vector<dvtest::Planes> frames =
      dvtest::split_planar_frames(test::read_output(path), kWidth, height, sampling);
  return frames.size() == 1 ? frames[0] : dvtest::Planes{};
}

// Where FFmpeg's encoder writes its frame from the variant's input.
std::string theirs_path(const std::string& dir, const Variant& v) {
  return dir + "/theirs_" + ffmpeg_layout(v) + ".dv";
}

// FFmpeg's own 4:1:1 frame from every distinct input the variants give it, in one start.
bool encode_with_ffmpeg(const Source& source, const std::string& dir, const System& sys) {
  test::FfmpegBatch batch;
  std::set<std::string> encoded;
  for (const Variant& v : kVariants) {
    if (!encoded.insert(ffmpeg_layout(v)).second) continue;
    const size_t input =
        batch.input(source.ffmpeg_input_path(v), "-framerate " + std::string(sys.rate) + " " + source.ffmpeg_input_options(v));
    batch.video_output(input, "-pix_fmt yuv411p -c:v dvvideo -f dv", theirs_path(dir, v));
  }
  return batch.run();
}

class Encoder411FfmpegTest : public testing::TestWithParam<System> {};

// For every variant: FFmpeg reads our frame as 4:1:1 and gets back the planes
// we delivered (luma blocks side by side, the right-edge macroblock from two
// strips, Cr and Cb in place), less the coding loss; and the decode is as
// close to the source as that of FFmpeg's own encoder in luma. Chroma is
// not compared with FFmpeg's encoder: the two decimate with different
// filters centred on different pixels, so any 4:4:4 comparison favours the
// encoder whose siting the upsampler assumes.
TEST_P(Encoder411FfmpegTest, EveryVariantDecodesAsDelivered) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const System& sys = GetParam();
  const uint32_t type = sys.height == 576 ? kDVStream411_625 : kDVStream411_525;
  const std::string dir = test::scratch_dir();
  const Source source(dir, "testsrc2", kWidth, sys.height);
  ASSERT_TRUE(source.ok());
  ASSERT_TRUE(encode_with_ffmpeg(source, dir, sys));
  // FFmpeg decodes all frames, ours and its own, in one start.
  test::FfmpegBatch decode;
  std::set<std::string> decoded_theirs;
  std::vector<std::vector<uint8_t>> pictures;
  for (const Variant& v : kVariants) {
    pictures.push_back(source.in_layout(v));
    const std::vector<uint8_t>& picture = pictures.back();
    ASSERT_EQ(picture.size(), size_t{kWidth} * sys.height * v.bytes_per_pixel) << v.name;
    const std::vector<uint8_t> frame =
        encode(picture.data(), static_cast<int32_t>(kWidth * v.bytes_per_pixel), kWidth, sys.height,
               sys.flags | v.flags, v.fourcc);
    ASSERT_EQ(frame.size(), sys.height == 576 ? 144000u : 120000u) << v.name;
    const std::string ours_dv = dir + "/ours_" + v.name + ".dv";
    test::write_file(ours_dv, frame);
    // As delivered: FFmpeg's 4:1:1 planes, not rescaled.
    decode.video_output(decode_to_444(decode, ours_dv), "-f rawvideo -pix_fmt yuv411p", ours_dv + ".411");
    if (decoded_theirs.insert(ffmpeg_layout(v)).second) decode_to_444(decode, theirs_path(dir, v));
  }
  ASSERT_TRUE(decode.run());

  for (size_t i = 0; i < std::size(kVariants); ++i) {
    const Variant& v = kVariants[i];
    const std::string ours_dv = dir + "/ours_" + v.name + ".dv";
    const dvtest::Planes want = delivered_planes(v, type, pictures[i], sys.height);
    const dvtest::Planes got = read_one_frame(ours_dv + ".411", sys.height, dvtest::Sampling::k411);
    const double y = dvtest::compare_planes(want.y, got.y).psnr;
    const double cb = dvtest::compare_planes(want.cb, got.cb).psnr;
    const double cr = dvtest::compare_planes(want.cr, got.cr).psnr;

    const Psnr ours = psnr(source.truth(), read_yuv444(ours_dv + ".yuv", kWidth, sys.height));
    const Psnr theirs = psnr(source.truth(), read_yuv444(theirs_path(dir, v) + ".yuv", kWidth, sys.height));
    std::printf(
        "%s %-23s as delivered: Y %.2f Cb %.2f Cr %.2f dB | vs source: ours Y %.2f Cb %.2f Cr %.2f, "
        "ffmpeg Y %.2f Cb %.2f Cr %.2f dB\n",
        sys.name, v.name, y, cb, cr, ours.y, ours.cb, ours.cr, theirs.y, theirs.cb, theirs.cr);
    EXPECT_GE(y, 45.0) << v.name;
    EXPECT_GE(cb, 40.0) << v.name;
    EXPECT_GE(cr, 40.0) << v.name;
    if (!composite_changes_picture(v)) {
      EXPECT_GE(ours.y, theirs.y - kLumaMarginToFfmpeg) << v.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Systems, Encoder411FfmpegTest, testing::Values(k625, k525),
                         [](const auto& info) { return std::string(info.param.name); });

// On one 625/50 source the 4:1:1 frame keeps the luma quality of the 4:2:0
// frame: the strip path hands over the same luma.
TEST(Encoder411QualityTest, LumaAsGoodAs420OnTheSameSource) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir = test::scratch_dir();
  for (const char* filter : {"testsrc2", "mandelbrot"}) {
    const Source source(dir, filter, kWidth, 576);
    ASSERT_TRUE(source.ok());
    const Variant& v = kVariants[3];
    const std::vector<uint8_t> picture = source.in_layout(v);
    test::FfmpegBatch decode;
    for (int i = 0; i < 2; ++i) {
      const std::string dv = dir + "/frame" + std::to_string(i) + ".dv";
      test::write_file(dv,
                       encode(picture.data(), kWidth * 2, kWidth, 576, i ? kDVFlagEncode411 : 0, v.fourcc));
      decode_to_444(decode, dv);
    }
    ASSERT_TRUE(decode.run()) << filter;
    double luma[2];
    for (int i = 0; i < 2; ++i) {
      const std::string dv = dir + "/frame" + std::to_string(i) + ".dv";
      luma[i] = psnr(source.truth(), read_yuv444(dv + ".yuv", kWidth, 576)).y;
    }
    std::printf("%s: 4:2:0 Y %.2f dB, 4:1:1 Y %.2f dB\n", filter, luma[0], luma[1]);
    EXPECT_GE(luma[1], luma[0] - 0.5) << filter;
  }
}

// --- libdv -----------------------------------------------------------------------

class Encoder411LibdvTest : public testing::TestWithParam<System> {};

TEST_P(Encoder411LibdvTest, LibdvDecodesOurFrames) {
  if (!test::have_tool("playdv") || !test::have_tool("xvfb-run") || !test::have_tool("ffmpeg")) {
    GTEST_SKIP() << "libdv's playdv or xvfb-run missing";
  }
  const System& sys = GetParam();
  const std::string dir = test::scratch_dir();
  const Source source(dir, "testsrc2", kWidth, sys.height);
  ASSERT_TRUE(source.ok());
  const Variant& uyvy = kVariants[3];  // UyVy: video levels as they are
  const std::vector<uint8_t> picture = source.in_layout(uyvy);
  const std::vector<uint8_t> frame =
      encode(picture.data(), kWidth * 2, kWidth, sys.height, sys.flags, uyvy.fourcc);
  ASSERT_FALSE(frame.empty());
  test::write_file(dir + "/libdv.dv", frame);
  // playdv wants a display even when it only dumps frames, and reads the file from stdin.
  ASSERT_TRUE(run("cd " + q(dir) +
                  " && timeout 60 xvfb-run -a playdv --disable-audio --no-mmap "
                  "--dump-frames=libdv%03d.ppm -n 1 -- < libdv.dv > /dev/null 2>&1"));
  ASSERT_TRUE(run("ffmpeg -v error -y -i " + q(dir + "/libdv000.ppm") + " -pix_fmt yuv444p -f rawvideo " +
                  q(dir + "/libdv.yuv")));
  const Psnr libdv = psnr(source.truth(), read_yuv444(dir + "/libdv.yuv", kWidth, sys.height));
  std::printf("libdv decode of our %s frame: Y %.2f Cb %.2f Cr %.2f dB\n", sys.name, libdv.y, libdv.cb,
              libdv.cr);
  // libdv's RGB output alone costs several dB on the saturated bars; a
  // misread 4:1:1 layout costs far more.
  EXPECT_GT(libdv.y, 28.0);
  EXPECT_GT(libdv.cb, 24.0);
  EXPECT_GT(libdv.cr, 24.0);
}

INSTANTIATE_TEST_SUITE_P(Systems, Encoder411LibdvTest, testing::Values(k625, k525),
                         [](const auto& info) { return std::string(info.param.name); });

// --- half size ---------------------------------------------------------------------

struct HalfCase {
  const char* name;
  uint32_t height;  // of the 360-wide source
  uint32_t flags;
  dvtest::Sampling sampling;  // of the coded frame
};

// The 360-wide source enlarged by pixel repetition into the coded frame's
// planes: each pixel a 2 x 2 square of luma, each pixel pair's mean chroma
// on the chroma samples that pair covers.
dvtest::Planes enlarge(const Picture444& source, dvtest::Sampling sampling) {
  dvtest::Planes p = dvtest::make_planes(2 * source.width, 2 * source.height, sampling);
  for (uint32_t r = 0; r < p.height; ++r) {
    for (uint32_t c = 0; c < p.width; ++c) p.y[r * p.width + c] = source.y[(r / 2) * source.width + c / 2];
  }
  // Chroma sample (c, r) covers source pair `pair` of source line `line`.
  const bool is420 = sampling == dvtest::Sampling::k420;
  for (uint32_t r = 0; r < p.chroma_height; ++r) {
    for (uint32_t c = 0; c < p.chroma_width; ++c) {
      const uint32_t pair = is420 ? c / 2 : c, line = is420 ? r : r / 2;
      const size_t at = line * source.width + 2 * pair;
      p.cb[r * p.chroma_width + c] = static_cast<uint8_t>((source.cb[at] + source.cb[at + 1] + 1) / 2);
      p.cr[r * p.chroma_width + c] = static_cast<uint8_t>((source.cr[at] + source.cr[at + 1] + 1) / 2);
    }
  }
  return p;
}

class EncoderHalfSizeTest : public testing::TestWithParam<HalfCase> {};

// The source ends at a guard page, so a read past pixel 359 of its last row
// faults; FFmpeg's decode of the frame is the source with every pixel a 2 x 2
// square, compared in the frame's own planes.
TEST_P(EncoderHalfSizeTest, DecodeMatchesTheSourceEnlargedByPixelRepetition) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const HalfCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  const Source source(dir, "mandelbrot", kWidth / 2, c.height);
  ASSERT_TRUE(source.ok());
  const uint32_t coded_height = 2 * c.height;
  const dvtest::Planes want = enlarge(source.truth(), c.sampling);
  // FFmpeg's decode of each frame in its own planes (4:2:0 or 4:1:1), not
  // rescaled, all in one start.
  test::FfmpegBatch decode;
  const std::string pix_fmt = c.sampling == dvtest::Sampling::k420 ? "yuv420p" : "yuv411p";
  for (const Variant& v : kVariants) {
    const std::vector<uint8_t> layout = source.in_layout(v);
    dvtest::GuardedPicture picture(kWidth / 2, c.height, v.bytes_per_pixel);
    ASSERT_EQ(layout.size(), picture.size()) << v.name;
    std::memcpy(picture.bytes(), layout.data(), layout.size());
    const std::vector<uint8_t> frame =
        encode(picture.bytes(), picture.stride(), kWidth / 2, c.height, c.flags | v.flags, v.fourcc);
    ASSERT_EQ(frame.size(), coded_height == 576 ? 144000u : 120000u) << v.name;
    const std::string dv = dir + "/half_" + v.name + ".dv";
    test::write_file(dv, frame);
    decode.video_output(decode.input(dv), "-f rawvideo -pix_fmt " + pix_fmt, dv + ".planes");
  }
  ASSERT_TRUE(decode.run());
  for (const Variant& v : kVariants) {
    const std::string dv = dir + "/half_" + v.name + ".dv";
    const dvtest::Planes got = read_one_frame(dv + ".planes", coded_height, c.sampling);
    const double y = dvtest::compare_planes(want.y, got.y).psnr;
    const double cb = dvtest::compare_planes(want.cb, got.cb).psnr;
    const double cr = dvtest::compare_planes(want.cr, got.cr).psnr;
    std::printf("%s %-23s Y %.2f Cb %.2f Cr %.2f dB\n", c.name, v.name, y, cb, cr);
    EXPECT_GE(y, 35.0) << v.name;
    EXPECT_GE(cb, 35.0) << v.name;
    EXPECT_GE(cr, 35.0) << v.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncoderHalfSizeTest,
                         testing::Values(HalfCase{"h360x288_420", 288, 0, dvtest::Sampling::k420},
                                         HalfCase{"h360x288_411", 288, kDVFlagEncode411,
                                                  dvtest::Sampling::k411},
                                         HalfCase{"h360x240_411", 240, 0, dvtest::Sampling::k411}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
