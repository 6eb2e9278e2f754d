// Where a job's tracks end: the files of a P2 clip end together at the
// pictures' duration, pulled or pushed; sound that ends before the pictures
// is completed with silence to their duration and told of (PAL and NTSC);
// sound past the pictures (by a sample, a frame or minutes) is left out and
// its duration told of; a sound input shorter than the stream detection
// window is still told of.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/common/file_bytes_check.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"
#include "tests/mux/support/mux_jobs.h"

namespace {

std::string q(const std::string& text) {
  return test::shell_quote(text);
}

// One ffmpeg run makes each file from its lavfi source.
void make(const std::vector<std::pair<std::string, std::string>>& sources_and_options,
          const std::vector<std::string>& files) {
  test::FfmpegBatch ffmpeg;
  for (size_t k = 0; k < files.size(); ++k) {
    const auto& [source, options] = sources_and_options[k];
    ffmpeg.output("-map " + std::to_string(ffmpeg.input(source, "-f lavfi")) + " " + options, files[k]);
  }
  ffmpeg.run();
}

// ffmpeg's count of the pictures in a file.
std::string frames_of(const std::string& file) {
  std::string count = test::run_command(
                          "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=nb_read_frames -of csv=p=0 " +
                          q(file))
                          .output;
  while (!count.empty() && (count.back() == '\n' || count.back() == ',')) count.pop_back();
  return count;
}

enum class Feed { kPull, kPush };

struct ClipCase {
  const char* name;
  bool ntsc;          // 720x480 at 29.97, else 720x576 at 25
  int sound_samples;  // of the WAV
  int channels;
  const char* warning;  // {1} and {2} stand for the inputs' names; null: none
  // When pushed, if it differs: the host pushes the WAV in whole frames, the
  // last one completed with silence, which the job takes as sound.
  const char* pushed_warning = nullptr;
};

class P2ClipEnds : public ::testing::TestWithParam<std::tuple<ClipCase, Feed>> {};

TEST_P(P2ClipEnds, EveryFileEndsWithThePictures) {
  const auto& [c, feed] = GetParam();
  const std::string dir = test::scratch_dir();
  const std::string dv = dir + "/v.dv";
  const std::string wav = dir + "/a.wav";
  make({{std::string("testsrc2=") + (c.ntsc ? "s=720x480:r=30000/1001" : "s=720x576:r=25"),
         std::string("-frames:v 10 -c:v dvvideo -pix_fmt ") + (c.ntsc ? "yuv411p" : "yuv420p") + " -f dv"},
        {"sine=sample_rate=48000:d=" + std::to_string(c.sound_samples / 48000 + 1),
         "-af atrim=end_sample=" + std::to_string(c.sound_samples) + " -ac " + std::to_string(c.channels) +
             " -c:a pcm_s16le"}},
       {dv, wav});
  std::vector<std::string> outputs{dir + "/video.mxf"};
  for (int k = 0; k < c.channels; ++k) outputs.push_back(dir + "/audio" + std::to_string(k) + ".mxf");

  const test::JobResult job = feed == Feed::kPull ? test::run_pull_job(test::kPresetP2, {dv, wav}, outputs)
                                                  : test::run_push_job(test::kPresetP2, {dv, wav}, outputs,
                                                                       c.ntsc ? 4 : 3, [] { return 50000u; });
  ASSERT_EQ(job.result, 0) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.done_result, 0);
  std::vector<std::string> expected;
  const char* warning = feed == Feed::kPush && c.pushed_warning != nullptr ? c.pushed_warning : c.warning;
  if (warning != nullptr) {
    // {1} and {2} stand for the inputs' names: pulled ones are named by their files.
    std::string text = warning;
    const std::string names[] = {feed == Feed::kPull ? "Input 1 (" + dv + ")" : "Pushed input 1",
                                 feed == Feed::kPull ? "Input 2 (" + wav + ")" : "Pushed input 2"};
    for (int n = 0; n < 2; ++n) {
      const std::string placeholder = "{" + std::to_string(n + 1) + "}";
      for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
        text.replace(at, placeholder.size(), names[n]);
    }
    expected.push_back(text);
  }
  EXPECT_EQ(job.warnings, expected);
  EXPECT_EQ(frames_of(outputs[0]), "10");
  for (const std::string& output : outputs) test::expect_mxf2raw_accepts(output);
  // The sound files' own durations, as their bytes give them: the ten pictures'.
  const long samples_of_ten_frames = c.ntsc ? 16016 : 19200;
  for (int k = 0; k < c.channels; ++k) {
    const std::string& file = outputs[static_cast<size_t>(k) + 1];
    const test::FileContent content = test::expect_file_bytes_true(file, {"", wav, k, true, true});
    EXPECT_EQ(content.sound_samples, samples_of_ten_frames) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, P2ClipEnds,
    ::testing::Combine(
        ::testing::Values(
            ClipCase{"SoundLonger", false, 18 * 1920, 2,
                     "M442:{2}: 16 access units after the last picture were not written: the last 0.320 s of "
                     "its sound (15360 samples)"},
            ClipCase{"SoundLongerByOneSample", false, 10 * 1920 + 1, 2,
                     "M442:{2}: 2 access units after the last picture were not written: the last 0.000 s of "
                     "its sound (1 sample)",
                     "M442:{2}: 2 access units after the last picture were not written: the last 0.040 s of "
                     "its sound (1920 samples)"},
            ClipCase{
                "SoundLongerByPartOfAFrame", false, 10 * 1920 + 100, 1,
                "M442:{2}: 1 access unit after the last picture was not written: the last 0.002 s of its "
                "sound (100 samples)",
                "M442:{2}: 1 access unit after the last picture was not written: the last 0.040 s of its "
                "sound (1920 samples)"},
            ClipCase{
                "SoundLongerByOneFrame", false, 11 * 1920, 1,
                "M442:{2}: 1 access unit after the last picture was not written: the last 0.040 s of its "
                "sound (1920 samples)"},
            ClipCase{
                "SoundLongerByMinutes", false, 3 * 60 * 48000, 1,
                "M442:{2}: 4490 access units after the last picture were not written: the last 179.600 s "
                "of its sound (8620800 samples)"},
            ClipCase{"SoundShorter", false, 5 * 1920, 1,
                     "M450:{2} ends before the picture: its sound was completed with 0.200 s of silence "
                     "(9600 samples)"},
            ClipCase{"SameLength", false, 10 * 1920, 2, nullptr},
            // 10 frames at 29.97 hold 16016 samples in the 5-frame cadence.
            ClipCase{"SameLengthAt2997", true, 16016, 1, nullptr},
            // 5 frames: 8008 samples.
            ClipCase{"SoundShorterAt2997", true, 8008, 2,
                     "M450:{2} ends before the picture: its sound was completed with 0.167 s of silence "
                     "(8008 samples)"},
            // 12 frames: 19219 samples, fewer bytes than the stream detection window.
            ClipCase{"ShortSoundAt2997", true, 19219, 1,
                     "M442:{2}: 2 access units after the last picture were not written: the last 0.067 s of "
                     "its sound (3203 samples)"}),
        ::testing::Values(Feed::kPull, Feed::kPush)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Feed::kPull ? "Pulled" : "Pushed");
    });

// 0.2 s of sound is fewer bytes than the detection window: it is recognised
// only at its end, and its completion with silence is still told.
TEST(XdcamShortSound, BelowTheDetectionWindowIsToldOfItsSilence) {
  const std::string dir = test::scratch_dir();
  const std::string m2v = dir + "/v.m2v";
  const std::string wav = dir + "/a.wav";
  make({{"testsrc2=s=1920x1080:r=25",
         "-frames:v 12 -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -flags +ilme+ildct -top 1 "
         "-b:v 50M -f mpeg2video"},
        {"sine=sample_rate=48000:d=0.2", "-ac 2 -c:a pcm_s16le"}},
       {m2v, wav});
  const std::string output = dir + "/clip.mxf";
  const test::JobResult job = test::run_pull_job(test::kPresetXdcamHd, {m2v, wav}, {output});
  ASSERT_EQ(job.result, 0) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.warnings, std::vector<std::string>{"M450:Input 2 (" + wav +
                                                   ") ends before the picture: its sound was completed with "
                                                   "0.280 s of silence (13440 samples)"});
  EXPECT_EQ(frames_of(output), "12");
  test::expect_mxf2raw_accepts(output);
}

}  // namespace
