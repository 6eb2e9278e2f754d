// Our DVCPRO HD frames read by outside tools: FFmpeg's decode of frames
// coded from sources at the coded width against FFmpeg's own encoder,
// ffprobe and mediainfo on size and rate, full-width sources through our
// encoder and our widening decoder (quality and no horizontal shift), and
// interlaced 1080-line content whose fields keep their own chroma.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "korvan/korvan.h"
#include "tests/common/test_support.h"
#include "tests/dv/support/encoder_sources.h"
#include "tests/dv/support/picture_compare.h"
#include "tests/interop/common/ffmpeg_batch.h"

namespace {

using dvtest::Planes;
using dvtest::Sampling;

std::string quoted(const std::string& s) {
  return test::shell_quote(s);
}

struct HdType {
  const char* name;
  uint32_t flags;
  uint32_t coded_width;
  uint32_t full_width;
  uint32_t height;
  uint32_t frame_bytes;
  const char* rate;  // as ffprobe prints it
  const char* mediainfo_rate;
};

const HdType kHdTypes[] = {
    {"720p50", kDVFlagEncodeHD | kDVFlagEncodeHD50Hz, 960, 1280, 720, 288000, "50/1", "50.000"},
    {"720p5994", kDVFlagEncodeHD, 960, 1280, 720, 240000, "60000/1001", "59.940"},
    {"1080i50", kDVFlagEncodeHD | kDVFlagEncodeHD50Hz, 1440, 1920, 1080, 576000, "25/1", "25.000"},
    {"1080i5994", kDVFlagEncodeHD, 1280, 1920, 1080, 480000, "30000/1001", "29.970"},
};

std::string hd_size_of(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// One frame of a lavfi source as packed Cb-Y-Cr-Y, written to `path` when
// `batch` runs.
void add_source(test::FfmpegBatch& batch, const std::string& path, const std::string& filter, uint32_t width,
                uint32_t height) {
  batch.video_output(batch.input(filter + "=size=" + hd_size_of(width, height), "-f lavfi"),
                     "-frames:v 1 -fflags +bitexact -pix_fmt uyvy422 -f rawvideo", path);
}

// Where a test keeps the source from `filter` and the frames coded from it.
std::string source_path(const std::string& dir, const std::string& filter) {
  return dir + "/" + filter + ".uyvy";
}

constexpr const char* kFilters[] = {"testsrc2", "mandelbrot"};

// One frame of each of kFilters at width x height, made in one start.
bool make_sources(const std::string& dir, uint32_t width, uint32_t height) {
  test::FfmpegBatch batch;
  for (const char* filter : kFilters) add_source(batch, source_path(dir, filter), filter, width, height);
  return batch.run();
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& source, uint32_t width, const HdType& t) {
  std::vector<uint8_t> frame(576000);
  // Video levels as they are: the unclamped source variant.
  const int32_t n = CompressBuffer_DV(source.data(), static_cast<int32_t>(2 * width), frame.data(), 0, width,
                                      t.height, 0, t.flags, kDVFourCC_UyVy);
  frame.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return frame;
}

// FFmpeg's decode of a DV file as planar 4:2:2, to <dv>.yuv when `batch` runs.
void add_decode(test::FfmpegBatch& batch, const std::string& dv) {
  batch.video_output(batch.input(dv), "-f rawvideo -pix_fmt yuv422p", dv + ".yuv");
}

// The one frame of a decode add_decode asked for; empty planes otherwise.
Planes decoded_frame(const std::string& dv, const HdType& t) {
  std::vector<Planes> frames =
      dvtest::split_planar_frames(test::read_output(dv + ".yuv"), t.coded_width, t.height, Sampling::k422);
  return frames.size() == 1 ? frames[0] : Planes{};
}

Planes planes_of(const std::vector<uint8_t>& uyvy, uint32_t width, uint32_t height) {
  return dvtest::unpack_packed422(uyvy.data(), static_cast<int32_t>(2 * width), width, height, Sampling::k422,
                                  false, true);
}

struct PlanePsnr {
  double y, cb, cr;
};

PlanePsnr psnr(const Planes& a, const Planes& b) {
  return {dvtest::compare_planes(a.y, b.y).psnr, dvtest::compare_planes(a.cb, b.cb).psnr,
          dvtest::compare_planes(a.cr, b.cr).psnr};
}

class EncoderHdInterop : public testing::TestWithParam<HdType> {
 protected:
  void SetUp() override {
    if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  }
};

TEST_P(EncoderHdInterop, CodedWidthQualityMatchesFfmpegsOwnEncoder) {
  const HdType& t = GetParam();
  const std::string dir = test::scratch_dir();
  ASSERT_TRUE(make_sources(dir, t.coded_width, t.height));
  // FFmpeg's own frames from both sources in one start, then every frame,
  // ours and its own, decoded in another.
  test::FfmpegBatch theirs_encode, decode;
  std::vector<uint8_t> frames[std::size(kFilters)];
  for (size_t i = 0; i < std::size(kFilters); ++i) {
    const std::string raw = source_path(dir, kFilters[i]);
    const std::vector<uint8_t> source = test::read_file(raw);
    ASSERT_EQ(source.size(), size_t{2} * t.coded_width * t.height) << kFilters[i];
    frames[i] = encode(source, t.coded_width, t);
    ASSERT_EQ(frames[i].size(), t.frame_bytes) << kFilters[i];
    test::write_file(raw + ".ours.dv", frames[i]);
    theirs_encode.video_output(
        theirs_encode.input(
            raw, "-f rawvideo -pix_fmt uyvy422 -s " + hd_size_of(t.coded_width, t.height) + " -r " + t.rate),
        "-pix_fmt yuv422p -c:v dvvideo -f dv", raw + ".theirs.dv");
    add_decode(decode, raw + ".ours.dv");
    add_decode(decode, raw + ".theirs.dv");
  }
  ASSERT_TRUE(theirs_encode.run());
  ASSERT_TRUE(decode.run());
  for (size_t i = 0; i < std::size(kFilters); ++i) {
    const char* filter = kFilters[i];
    const std::string raw = source_path(dir, filter);
    const std::vector<uint8_t> source = test::read_file(raw);
    const std::vector<uint8_t>& frame = frames[i];
    const Planes reference = planes_of(source, t.coded_width, t.height);
    const Planes ours = decoded_frame(raw + ".ours.dv", t);
    const Planes theirs = decoded_frame(raw + ".theirs.dv", t);
    ASSERT_EQ(ours.y.size(), reference.y.size());
    ASSERT_EQ(theirs.y.size(), reference.y.size());

    // Our own decoder on our frame lands where FFmpeg's decode of it does.
    std::vector<uint8_t> own(source.size());
    ASSERT_EQ(DecompressBuffer_DV(frame.data(), static_cast<uint32_t>(frame.size()), own.data(),
                                  static_cast<int32_t>(2 * t.coded_width), t.coded_width, t.height, 0,
                                  kDVFourCC_UyVy, 0, 0),
              1);
    const PlanePsnr a = psnr(reference, ours), b = psnr(reference, theirs);
    const PlanePsnr o = psnr(reference, planes_of(own, t.coded_width, t.height));
    std::printf(
        "%s %s: ours Y %.2f Cb %.2f Cr %.2f dB; ffmpeg Y %.2f Cb %.2f Cr %.2f dB; ours by our "
        "decoder Y %.2f dB\n",
        t.name, filter, a.y, a.cb, a.cr, b.y, b.cb, b.cr, o.y);
    // At or above FFmpeg's own encoder in every plane.
    EXPECT_GE(a.y, b.y) << filter;
    EXPECT_GE(a.cb, b.cb) << filter;
    EXPECT_GE(a.cr, b.cr) << filter;
    EXPECT_NEAR(o.y, a.y, 0.5) << filter;
  }
}

TEST_P(EncoderHdInterop, ProbesReportDvcproHdSizeAndRate) {
  const HdType& t = GetParam();
  if (!test::have_tool("ffprobe") || !test::have_tool("mediainfo")) GTEST_SKIP() << "tools missing";
  const std::string dir = test::scratch_dir();
  const uint32_t widths[] = {t.coded_width, t.full_width};
  test::FfmpegBatch sources, decode;
  for (const uint32_t width : widths) {
    add_source(sources, dir + "/" + std::to_string(width) + ".uyvy", "testsrc2", width, t.height);
  }
  ASSERT_TRUE(sources.run());
  for (const uint32_t width : widths) {
    const std::vector<uint8_t> source = test::read_file(dir + "/" + std::to_string(width) + ".uyvy");
    ASSERT_EQ(source.size(), size_t{2} * width * t.height);
    const std::vector<uint8_t> frame = encode(source, width, t);
    ASSERT_EQ(frame.size(), t.frame_bytes);
    const std::string dv = dir + "/probe" + std::to_string(width) + ".dv";
    test::write_file(dv, frame);
    decode.every_stream_output(decode.input(dv), "-f null", "-");
    const std::string probe = test::run_command(
                                  "ffprobe -v error -select_streams v:0 -show_entries "
                                  "stream=codec_name,width,height,pix_fmt,r_frame_rate -of default=nw=1 " +
                                  quoted(dv))
                                  .output;
    EXPECT_NE(probe.find("codec_name=dvvideo"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=" + std::to_string(t.coded_width)), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=" + std::to_string(t.height)), std::string::npos) << probe;
    EXPECT_NE(probe.find("pix_fmt=yuv422p"), std::string::npos) << probe;
    EXPECT_NE(probe.find(std::string("r_frame_rate=") + t.rate), std::string::npos) << probe;
    const std::string info =
        test::run_command(
            "mediainfo --Inform='Video;%Format%|%Format_Commercial%|%Width%|%Height%|%FrameRate%' " +
            quoted(dv))
            .output;
    EXPECT_EQ(info.substr(0, info.find_last_not_of('\n') + 1),
              "DV|DVCPRO HD|" + std::to_string(t.coded_width) + "|" + std::to_string(t.height) + "|" +
                  t.mediainfo_rate);
  }
  // FFmpeg decodes the frames of both widths without a complaint about the
  // picture. (Its DV reader remarks on the subcode blocks, which the encoder
  // fills with 0xFF for every type, so carry no time code.)
  const test::CommandResult decoded =
      test::run_command(decode.command() + " 2>&1 | grep -v 'Detected timecode is invalid'");
  EXPECT_EQ(decoded.output, "");
}

// Every source variant at both widths: FFmpeg decodes the frames (all of a
// type in one file) as our decoder does.
TEST_P(EncoderHdInterop, FfmpegDecodesEveryVariantAtBothWidths) {
  const HdType& t = GetParam();
  const std::string dir = test::scratch_dir();
  std::vector<uint8_t> file;
  std::vector<Planes> own;
  std::vector<std::string> names;
  for (const dvtest::SourceVariant& v : dvtest::kSourceVariants) {
    for (const uint32_t width : {t.coded_width, t.full_width}) {
      const std::vector<uint8_t> source = dvtest::smooth_picture(width, t.height, v.bytes_per_pixel);
      std::vector<uint8_t> frame(t.frame_bytes);
      ASSERT_EQ(CompressBuffer_DV(source.data(), static_cast<int32_t>(width) * v.bytes_per_pixel,
                                  frame.data(), 0, width, t.height, 0, t.flags | v.flags, v.fourcc),
                static_cast<int32_t>(t.frame_bytes))
          << v.name << " " << width;
      std::vector<uint8_t> decoded(size_t{2} * t.coded_width * t.height);
      ASSERT_EQ(DecompressBuffer_DV(frame.data(), t.frame_bytes, decoded.data(),
                                    static_cast<int32_t>(2 * t.coded_width), t.coded_width, t.height, 0,
                                    kDVFourCC_UyVy, 0, 0),
                1);
      own.push_back(planes_of(decoded, t.coded_width, t.height));
      names.push_back(std::string(v.name) + " at " + std::to_string(width));
      file.insert(file.end(), frame.begin(), frame.end());
    }
  }
  const std::string dv = dir + "/variants.dv";
  test::write_file(dv, file);
  const test::CommandResult r =
      test::run_command("ffmpeg -nostdin -v error -i " + quoted(dv) + " -f rawvideo -pix_fmt yuv422p -");
  ASSERT_EQ(r.exit_code, 0);
  const std::vector<Planes> theirs =
      dvtest::split_planar_frames(r.output, t.coded_width, t.height, Sampling::k422);
  ASSERT_EQ(theirs.size(), own.size());
  for (size_t i = 0; i < own.size(); ++i) {
    const PlanePsnr p = psnr(own[i], theirs[i]);
    EXPECT_GE(std::min({p.y, p.cb, p.cr}), 45.0) << names[i];
  }
}

// Each full-width source of kFilters through FFmpeg's Lanczos scaler down
// to the coded width and back, with no coding (what narrowing and widening
// alone cost), all in one start.
std::vector<PlanePsnr> lanczos_round_trips(const std::string& dir, const HdType& t) {
  test::FfmpegBatch batch;
  for (const char* filter : kFilters) {
    const std::string raw = source_path(dir, filter);
    batch.video_output(
        batch.input(raw, "-f rawvideo -pix_fmt uyvy422 -s " + hd_size_of(t.full_width, t.height)),
        "-vf scale=" + hd_size_of(t.coded_width, t.height) + ":flags=lanczos,scale=" +
            hd_size_of(t.full_width, t.height) + ":flags=lanczos -f rawvideo -pix_fmt yuv422p",
        raw + ".lanczos");
  }
  if (!batch.run()) return {};
  std::vector<PlanePsnr> round_trips;
  for (const char* filter : kFilters) {
    const std::string raw = source_path(dir, filter);
    std::vector<Planes> frames = dvtest::split_planar_frames(test::read_output(raw + ".lanczos"),
                                                             t.full_width, t.height, Sampling::k422);
    EXPECT_EQ(frames.size(), 1u) << filter;
    round_trips.push_back(frames.empty()
                              ? PlanePsnr{}
                              : psnr(planes_of(test::read_file(raw), t.full_width, t.height), frames[0]));
  }
  return round_trips;
}

// Full width: narrowed by the encoder, widened back by our decoder. The
// picture stays where it was (the gradients' cross-correlation peaks at no
// shift) and keeps 35 dB, or, on a plane where resampling alone costs more
// (the saturated colour bars of testsrc2 lose that much Cr in FFmpeg's own
// Lanczos round trip), stays within 1.5 dB of that round trip.
TEST_P(EncoderHdInterop, FullWidthRoundTripKeepsPositionAndQuality) {
  const HdType& t = GetParam();
  const std::string dir = test::scratch_dir();
  ASSERT_TRUE(make_sources(dir, t.full_width, t.height));
  const std::vector<PlanePsnr> lanczos = lanczos_round_trips(dir, t);
  ASSERT_EQ(lanczos.size(), std::size(kFilters));
  for (size_t i = 0; i < std::size(kFilters); ++i) {
    const char* filter = kFilters[i];
    const std::vector<uint8_t> source = test::read_file(source_path(dir, filter));
    ASSERT_EQ(source.size(), size_t{2} * t.full_width * t.height);
    const std::vector<uint8_t> frame = encode(source, t.full_width, t);
    ASSERT_EQ(frame.size(), t.frame_bytes);
    std::vector<uint8_t> widened(source.size());
    ASSERT_EQ(DecompressBuffer_DV(frame.data(), static_cast<uint32_t>(frame.size()), widened.data(),
                                  static_cast<int32_t>(2 * t.full_width), t.full_width, t.height, 0,
                                  kDVFourCC_UyVy, 0, 0),
              1);
    const Planes a = planes_of(source, t.full_width, t.height);
    const Planes b = planes_of(widened, t.full_width, t.height);
    const PlanePsnr p = psnr(a, b);
    const double offset[3] = {dvtest::horizontal_offset(b.y, a.y, t.full_width, t.height),
                              dvtest::horizontal_offset(b.cb, a.cb, t.full_width / 2, t.height),
                              dvtest::horizontal_offset(b.cr, a.cr, t.full_width / 2, t.height)};
    const PlanePsnr& l = lanczos[i];
    std::printf(
        "%s %s full width: Y %.2f Cb %.2f Cr %.2f dB (Lanczos round trip without coding: Y %.2f "
        "Cb %.2f Cr %.2f dB); offset Y %+.3f Cb %+.3f Cr %+.3f px\n",
        t.name, filter, p.y, p.cb, p.cr, l.y, l.cb, l.cr, offset[0], offset[1], offset[2]);
    EXPECT_GE(p.y, std::min(35.0, l.y - 1.5)) << filter;
    EXPECT_GE(p.cb, std::min(35.0, l.cb - 1.5)) << filter;
    EXPECT_GE(p.cr, std::min(35.0, l.cr - 1.5)) << filter;
    for (double o : offset) EXPECT_LT(std::abs(o), 0.25) << filter;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, EncoderHdInterop, testing::ValuesIn(kHdTypes),
                         [](const auto& info) { return std::string(info.param.name); });

// Interlaced content whose two fields differ in luma and chroma: each
// field's lines come back with that field's own colour from FFmpeg's
// decoder, so the chroma lines are grouped by field as the luma lines are.
TEST(EncoderHdFieldInterop, FieldsKeepTheirChromaThroughFfmpeg) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir = test::scratch_dir();
  const HdType types[] = {kHdTypes[2], kHdTypes[3]};
  // Field 0: dark and blue, field 1: bright and red; a gentle ramp across.
  const uint8_t field_colour[2][3] = {{60, 170, 100}, {180, 90, 190}};  // Y, Cb, Cr
  test::FfmpegBatch decode;
  for (const HdType& t : types) {
    const uint32_t w = t.coded_width;
    std::vector<uint8_t> source(size_t{2} * w * t.height);
    for (uint32_t r = 0; r < t.height; ++r) {
      const uint8_t* c = field_colour[r & 1];
      for (uint32_t x = 0; x < w; x += 2) {
        uint8_t* p = source.data() + (size_t{r} * w + x) * 2;
        const uint8_t ramp = static_cast<uint8_t>(x * 16 / w);
        p[0] = c[1];
        p[1] = static_cast<uint8_t>(c[0] + ramp);
        p[2] = c[2];
        p[3] = static_cast<uint8_t>(c[0] + ramp);
      }
    }
    const std::vector<uint8_t> frame = encode(source, w, t);
    ASSERT_EQ(frame.size(), t.frame_bytes);
    const std::string dv = dir + "/fields_" + t.name + ".dv";
    test::write_file(dv, frame);
    add_decode(decode, dv);
  }
  ASSERT_TRUE(decode.run());
  for (const HdType& t : types) {
    const uint32_t w = t.coded_width;
    const Planes decoded = decoded_frame(dir + "/fields_" + t.name + ".dv", t);
    ASSERT_EQ(decoded.cb.size(), size_t{w / 2} * t.height);
    int worst = 0;
    for (uint32_t r = 0; r < t.height; ++r) {
      for (uint32_t x = 0; x < w / 2; ++x) {
        const size_t i = size_t{r} * (w / 2) + x;
        worst = std::max({worst, std::abs(decoded.cb[i] - field_colour[r & 1][1]),
                          std::abs(decoded.cr[i] - field_colour[r & 1][2])});
      }
    }
    std::printf("%s fields: largest chroma difference %d\n", t.name, worst);
    EXPECT_LE(worst, 3) << t.name;
  }
}

}  // namespace
