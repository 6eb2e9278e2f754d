// P2 clips of each DV kind (DV25, DV50, DVCPRO HD) with 2 and 4 sound
// channels, stopped by the host throughout the job and failed by a picture
// input cut inside a frame: every file of the clip holds what its header
// says, byte for byte (each KLV inside the file, the footer where the
// header says), its pictures are the input's first frames and its sound the
// WAV's own samples, and the clip's files end at one duration.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/common/file_bytes_check.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"
#include "tests/mux/support/mux_jobs.h"

namespace {

struct ClipKind {
  const char* name;
  const char* source;  // lavfi
  const char* options;
  size_t frame_bytes;
};

constexpr int kClipFrames = 20;
constexpr long kSamplesPerFrame = 1920;  // 48 kHz at 25 frames a second

constexpr ClipKind kClipKinds[] = {
    {"Dv25", "testsrc2=s=720x576:r=25", "-c:v dvvideo -pix_fmt yuv420p -f dv", 144000},
    {"Dv50", "testsrc2=s=720x576:r=25", "-c:v dvvideo -pix_fmt yuv422p -f dv", 288000},
    {"DvcproHd", "testsrc2=s=1440x1080:r=25", "-c:v dvvideo -pix_fmt yuv422p -f dv", 576000},
};

struct ClipInputs {
  std::string video;
  std::string wav;
};

// Made once per kind and channel count for the whole program.
const ClipInputs& clip_inputs(const ClipKind& kind, int channels) {
  static std::map<std::string, ClipInputs> made;
  const std::string key = std::string(kind.name) + std::to_string(channels);
  ClipInputs& inputs = made[key];
  if (!inputs.video.empty()) return inputs;
  const std::filesystem::path dir = test::shared_inputs_dir("ClipStops" + key);
  inputs = {(dir / "video.dv").string(), (dir / "sound.wav").string()};
  test::FfmpegBatch ffmpeg;
  ffmpeg.output("-map " + std::to_string(ffmpeg.input(kind.source, "-f lavfi")) + " -frames:v " +
                    std::to_string(kClipFrames) + " " + kind.options,
                inputs.video);
  ffmpeg.output("-map " +
                    std::to_string(ffmpeg.input(
                        "sine=sample_rate=48000:d=" + std::to_string(kClipFrames / 25.0), "-f lavfi")) +
                    " -ac " + std::to_string(channels) + " -c:a pcm_s16le",
                inputs.wav);
  ffmpeg.run();
  return inputs;
}

std::vector<std::string> clip_outputs(const std::string& dir, int channels) {
  std::vector<std::string> outputs;
  for (int k = 0; k <= channels; ++k) outputs.push_back(dir + "/out" + std::to_string(k) + ".mxf");
  for (const std::string& output : outputs) std::filesystem::remove(output);
  return outputs;
}

// Every file of the clip is true to its bytes, and (decoded) all end at
// the pictures' duration; returns the pictures, -1 when not decoded.
long expect_clip_true(const std::string& video, const std::string& wav,
                      const std::vector<std::string>& outputs, bool decode = true) {
  const long pictures = test::expect_file_bytes_true(outputs[0], {video, "", -1, decode}).pictures;
  for (size_t k = 1; k < outputs.size(); ++k) {
    SCOPED_TRACE("sound file " + std::to_string(k));
    const test::FileContent sound =
        test::expect_file_bytes_true(outputs[k], {"", wav, static_cast<int>(k) - 1, decode});
    if (!decode) continue;
    EXPECT_EQ(sound.sound_samples, pictures * kSamplesPerFrame);
    EXPECT_EQ(test::mxf2raw_duration(outputs[k]), pictures * kSamplesPerFrame);
  }
  if (decode) {
    EXPECT_EQ(test::mxf2raw_duration(outputs[0]), pictures);
  }
  return pictures;
}

bool told(const std::vector<std::string>& messages, const char* code) {
  for (const std::string& message : messages)
    if (message.rfind(code, 0) == 0) return true;
  return false;
}

using ClipStopCase = std::tuple<size_t, int>;  // kind, channels

std::string clip_stop_case_name(const ::testing::TestParamInfo<ClipStopCase>& info) {
  return std::string(kClipKinds[std::get<0>(info.param)].name) + "With" +
         std::to_string(std::get<1>(info.param)) + "Channels";
}

class ClipStops : public ::testing::TestWithParam<ClipStopCase> {};

// Stopped at every fifth call of the host's yield until the job runs to
// its end: a stop before the files began leaves none. Clips of one length
// differ in their identifiers alone: one of them is decoded.
TEST_P(ClipStops, StoppedClipFilesHoldWhatTheirHeadersSay) {
  const auto& [kind_index, channels] = GetParam();
  const ClipInputs& in = clip_inputs(kClipKinds[kind_index], channels);
  const std::string dir = test::scratch_dir();
  std::set<uintmax_t> decoded_sizes;
  long last = 0;
  for (int yield = 0;; yield += 5) {
    SCOPED_TRACE("stopped at yield " + std::to_string(yield));
    const std::vector<std::string> outputs = clip_outputs(dir, channels);
    const test::JobResult job = test::run_pull_job(test::kPresetP2, {in.video, in.wav}, outputs, yield);
    if (job.result == 0) break;
    ASSERT_LT(yield, 3000);
    ASSERT_FALSE(job.errors.empty());
    EXPECT_EQ(job.errors[0].rfind("M449:", 0), 0u) << job.errors[0];
    EXPECT_FALSE(told(job.warnings, "M451:")) << ::testing::PrintToString(job.warnings);
    if (!std::filesystem::exists(outputs[0])) {
      EXPECT_EQ(last, 0) << "a later stop left no file";
      continue;
    }
    const bool decode = decoded_sizes.insert(std::filesystem::file_size(outputs[0])).second;
    const long pictures = expect_clip_true(in.video, in.wav, outputs, decode);
    if (!decode) continue;
    EXPECT_GE(pictures, last);
    last = pictures;
  }
  EXPECT_GT(last, kClipFrames / 2);
}

// A picture input cut inside a frame fails the job (M441); the clip's files
// keep the whole frames before the cut, with their sound.
TEST_P(ClipStops, FailedClipFilesHoldWhatTheirHeadersSay) {
  const auto& [kind_index, channels] = GetParam();
  const ClipKind& kind = kClipKinds[kind_index];
  const ClipInputs& in = clip_inputs(kind, channels);
  const std::string dir = test::scratch_dir();
  const std::vector<uint8_t> clip = test::read_file(in.video);
  const std::string video = dir + "/cut.dv";
  const size_t whole_frames = kClipFrames / 2;
  test::write_file(
      video, std::vector<uint8_t>(clip.begin(),
                                  clip.begin() + static_cast<std::ptrdiff_t>(whole_frames * kind.frame_bytes +
                                                                             kind.frame_bytes / 2)));
  const std::vector<std::string> outputs = clip_outputs(dir, channels);
  const test::JobResult job = test::run_pull_job(test::kPresetP2, {video, in.wav}, outputs);
  EXPECT_EQ(job.result, 1);
  ASSERT_FALSE(job.errors.empty());
  EXPECT_EQ(job.errors[0].rfind("M441:", 0), 0u) << job.errors[0];
  EXPECT_EQ(expect_clip_true(video, in.wav, outputs), static_cast<long>(whole_frames));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClipStops,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kClipKinds)),
                                            ::testing::Values(2, 4)),
                         clip_stop_case_name);

}  // namespace
