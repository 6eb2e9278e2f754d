// How a job's files end when the job does not run to its inputs' ends: the
// host stops it, or its outputs take no more bytes (a file size limit). No
// file may claim more than it holds: a closed file passes mxf2raw with the
// header's duration equal to the pictures ffmpeg finds in its body, sound is
// the input's sound with no silence made up for sound not yet read, and a
// file cut short by a failed write says it is open and incomplete, its
// header giving the whole units that reached it. Also the figures of the
// warning that sound ended before the picture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"
#include "tests/mux/support/mux_jobs.h"

namespace {

struct JobProfile {
  const char* name;
  int preset;
  const char* video_source;  // lavfi
  const char* video_options;
  int outputs;  // a video, and for P2 one file per sound channel
  int seconds;  // of picture and sound
};

constexpr JobProfile kXdcam{"XdcamHd", test::kPresetXdcamHd, "testsrc2=s=1920x1080:r=25",
                            "-frames:v 50 -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -flags "
                            "+ilme+ildct -top 1 -b:v 50M -f mpeg2video",
                            1, 2};
constexpr JobProfile kP2{"P2", test::kPresetP2, "testsrc2=s=720x576:r=25",
                         "-frames:v 50 -c:v dvvideo -pix_fmt yuv420p -f dv", 3, 2};
// Long enough for a second body partition.
constexpr JobProfile kXdcamLong{"XdcamHdLong", test::kPresetXdcamHd, "testsrc2=s=1920x1080:r=25",
                                "-frames:v 300 -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -flags "
                                "+ilme+ildct -top 1 -b:v 8M -f mpeg2video",
                                1, 12};

struct JobInputs {
  std::string video;
  std::string wav;  // as long as the picture, stereo
};

// Made once per profile for the whole program.
const JobInputs& inputs_of(const JobProfile& profile) {
  static std::map<std::string, JobInputs> made;
  JobInputs& inputs = made[profile.name];
  if (!inputs.video.empty()) return inputs;
  // Beside the tests' own folders, which each test empties; one folder per
  // process, since shares of this program run at once.
  const std::filesystem::path dir = std::filesystem::path(test::scratch_dir()).parent_path() /
                                    ("JobEndsInputs" + std::string(profile.name) + "." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  inputs = {(dir / "video").string(), (dir / "sound.wav").string()};
  test::FfmpegBatch ffmpeg;
  ffmpeg.output(
      "-map " + std::to_string(ffmpeg.input(profile.video_source, "-f lavfi")) + " " + profile.video_options,
      inputs.video);
  ffmpeg.output("-map " +
                    std::to_string(ffmpeg.input("sine=sample_rate=48000:d=" + std::to_string(profile.seconds),
                                                "-f lavfi")) +
                    " -ac 2 -c:a pcm_s16le",
                inputs.wav);
  ffmpeg.run();
  return inputs;
}

std::vector<std::string> job_outputs_in(const std::string& dir, int count) {
  std::vector<std::string> outputs;
  for (int k = 0; k < count; ++k) outputs.push_back(dir + "/out" + std::to_string(k) + ".mxf");
  return outputs;
}

// The file's (or WAV's) first sound channel as 16-bit samples, by ffmpeg.
std::vector<int16_t> channel_0_of(const std::string& file) {
  const std::string raw = file + ".ch0.raw";
  test::run_command("ffmpeg -nostdin -v error -y -i " + test::shell_quote(file) +
                    " -map 0:a:0 -af 'pan=mono|c0=c0' -f s16le " + test::shell_quote(raw));
  const std::vector<uint8_t> bytes = test::read_file(raw);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

// Byte 14 of the header partition pack's key: 1 open and incomplete, 4
// closed and complete.
int header_status(const std::string& file) {
  const std::vector<uint8_t> bytes = test::read_file(file);
  return bytes.size() >= 16 && bytes[13] == 0x02 ? bytes[14] : -1;
}

bool has_message(const std::vector<std::string>& messages, const char* code) {
  for (const std::string& message : messages)
    if (message.rfind(code, 0) == 0) return true;
  return false;
}

// A file the job closed: mxf2raw reads it whole and the header's duration
// is what the body holds.
void expect_closed_and_true(const std::string& file, bool has_picture) {
  SCOPED_TRACE(file);
  test::expect_mxf2raw_accepts(file);
  EXPECT_EQ(header_status(file), 4);
  if (has_picture) {
    EXPECT_EQ(test::mxf2raw_duration(file), test::ffprobe_pictures(file));
  }
}

// XDCAM HD: the file's sound is the WAV's from its start, no silence added.
void expect_sound_as_read(const std::string& file, const std::string& wav) {
  const std::vector<int16_t> written = channel_0_of(file);
  const std::vector<int16_t> read = channel_0_of(wav);
  ASSERT_LE(written.size(), read.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), read.begin()))
      << "the file's sound is not the input's (silence where sound was not read?)";
}

// P2: files of one clip ending apart are told of, and which of them were
// cut short.
void expect_ends_told(const test::JobResult& job, const std::vector<std::string>& outputs, int cut_files = 0) {
  bool apart = false;
  const long video = test::mxf2raw_duration(outputs[0]) * 1920;  // 25 frames per second
  for (size_t k = 1; k < outputs.size(); ++k) apart = apart || test::mxf2raw_duration(outputs[k]) != video;
  EXPECT_EQ(has_message(job.warnings, "M451:"), apart) << ::testing::PrintToString(job.warnings);
  if (!apart) return;
  int told = 0;
  for (const std::string& warning : job.warnings)
    for (size_t at = 0; (at = warning.find("(cut short)", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, cut_files) << ::testing::PrintToString(job.warnings);
}

// A file cut short by a failed write: open and incomplete, and where its
// header could be rewritten it gives the whole units its body holds, which
// are the input's first ones. Only a file whose header was itself cut
// leaves mxf2raw nothing to read.
void expect_cut_and_true(const std::string& file, bool has_picture, const std::string& wav) {
  SCOPED_TRACE(file);
  EXPECT_EQ(header_status(file), 1) << "a file cut short must stay open and incomplete";
  const long claimed = test::mxf2raw_duration(file);
  if (claimed < 0) {
    EXPECT_LT(std::filesystem::file_size(file), 65536u) << "the header was whole, but not rewritten";
    return;
  }
  if (has_picture) {
    EXPECT_EQ(claimed, test::ffprobe_pictures(file));
    return;
  }
  // A sound file that claims nothing may hold too little for ffmpeg to open.
  if (claimed == 0) return;
  const std::vector<int16_t> written = channel_0_of(file);
  const std::vector<int16_t> read = channel_0_of(wav);
  EXPECT_EQ(claimed, static_cast<long>(written.size()));
  ASSERT_LE(written.size(), read.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), read.begin()));
}

// ---- Stopped by the host ----

class StoppedByHost : public ::testing::TestWithParam<std::tuple<JobProfile, int>> {};

TEST_P(StoppedByHost, FilesEndWithWhatWasReadAndSayNoMore) {
  const auto& [profile, stop_at_yield] = GetParam();
  const JobInputs& in = inputs_of(profile);
  const std::vector<std::string> outputs = job_outputs_in(test::scratch_dir(), profile.outputs);
  const test::JobResult job = test::run_pull_job(profile.preset, {in.video, in.wav}, outputs, stop_at_yield);
  EXPECT_EQ(job.result, 1);
  ASSERT_FALSE(job.errors.empty());
  EXPECT_EQ(job.errors[0].rfind("M449:", 0), 0u) << job.errors[0];
  // The sound is as long as the picture: silence would stand for sound not read.
  EXPECT_FALSE(has_message(job.warnings, "M450:")) << ::testing::PrintToString(job.warnings);
  for (size_t k = 0; k < outputs.size(); ++k) expect_closed_and_true(outputs[k], k == 0);
  if (profile.preset == test::kPresetXdcamHd) {
    expect_sound_as_read(outputs[0], in.wav);
  } else {
    expect_ends_told(job, outputs);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedByHost,
                         ::testing::Combine(::testing::Values(kXdcam, kP2),
                                            ::testing::Values(40, 60, 80, 100, 140, 200)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "AtYield" +
                                  std::to_string(std::get<1>(info.param));
                         });

// ---- Outputs that take no more ----

struct LimitedJob {
  test::JobResult job;
  bool exited = false;
};

// Runs the job in a child whose files may not grow past `limit` bytes (the
// signal that would end it is ignored, so writes fail as on a full disk);
// the child's messages come back through a pipe, one a line, errors first.
LimitedJob run_with_file_size_limit(const JobProfile& profile, const JobInputs& in,
                                    const std::vector<std::string>& outputs, rlim_t limit) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit size_limit{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    const test::JobResult job = test::run_pull_job(profile.preset, {in.video, in.wav}, outputs);
    std::string report = std::to_string(job.result) + "\n" + std::to_string(job.errors.size()) + "\n";
    for (const std::string& error : job.errors) report += error + "\n";
    for (const std::string& warning : job.warnings) report += warning + "\n";
    const bool sent =
        write(pipe_ends[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(sent ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof(buffer))) > 0;)
    report.append(buffer, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  LimitedJob limited;
  limited.exited =
      child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = report.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(report.substr(at, end - at));
  if (lines.size() < 2) return limited;
  limited.job.result = std::stoi(lines[0]);
  const size_t errors = std::stoul(lines[1]);
  for (size_t i = 2; i < lines.size(); ++i)
    (i < 2 + errors ? limited.job.errors : limited.job.warnings).push_back(lines[i]);
  return limited;
}

class OutputsFull : public ::testing::TestWithParam<std::tuple<JobProfile, int>> {};

TEST_P(OutputsFull, FilesClaimWhatReachedThem) {
  const auto& [profile, limit] = GetParam();
  const JobInputs& in = inputs_of(profile);
  const std::vector<std::string> outputs = job_outputs_in(test::scratch_dir(), profile.outputs);
  const LimitedJob limited = run_with_file_size_limit(profile, in, outputs, static_cast<rlim_t>(limit));
  ASSERT_TRUE(limited.exited);
  const test::JobResult& job = limited.job;
  EXPECT_EQ(job.result, 1);
  // One cause, one error, however many outputs it fails.
  ASSERT_EQ(job.errors.size(), 1u) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.errors[0].rfind("M422:", 0), 0u) << job.errors[0];
  // No input ended: no silence was made.
  EXPECT_FALSE(has_message(job.warnings, "M450:")) << ::testing::PrintToString(job.warnings);
  int cut_files = 0;
  for (size_t k = 0; k < outputs.size(); ++k) {
    if (header_status(outputs[k]) == 4) {
      expect_closed_and_true(outputs[k], k == 0);
    } else {
      ++cut_files;
      expect_cut_and_true(outputs[k], k == 0, in.wav);
    }
  }
  EXPECT_GT(cut_files, 0);
  if (profile.preset == test::kPresetXdcamHd) {
    if (test::mxf2raw_duration(outputs[0]) > 0) expect_sound_as_read(outputs[0], in.wav);
  } else {
    expect_ends_told(job, outputs, cut_files);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputsFull,
                         // In the header; in the body of the video file alone; and (P2) in
                         // the video's first frame and the sound files' bodies.
                         ::testing::Values(std::make_tuple(kXdcam, 4000), std::make_tuple(kXdcam, 60000),
                                           std::make_tuple(kXdcam, 3000000), std::make_tuple(kP2, 20000),
                                           std::make_tuple(kP2, 100000), std::make_tuple(kP2, 3000000)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "Limit" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Where the body partition packs of an OP1a file begin.
std::vector<uint64_t> body_partitions_in(const std::string& file) {
  static constexpr uint8_t kBodyPartitionKey[] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01,
                                                  0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x03};
  const std::vector<uint8_t> bytes = test::read_file(file);
  std::vector<uint64_t> packs;
  for (auto at = bytes.begin();
       (at = std::search(at, bytes.end(), std::begin(kBodyPartitionKey), std::end(kBodyPartitionKey))) !=
       bytes.end();
       ++at)
    packs.push_back(static_cast<uint64_t>(at - bytes.begin()));
  return packs;
}

// A cut at or after the second body partition pack: bytes from its start.
class CutAtAPartition : public ::testing::TestWithParam<int> {};

TEST_P(CutAtAPartition, FileKeepsTheUnitsBeforeIt) {
  const JobInputs& in = inputs_of(kXdcamLong);
  const std::string dir = test::scratch_dir();
  const std::string whole = dir + "/whole.mxf";
  ASSERT_EQ(test::run_pull_job(kXdcamLong.preset, {in.video, in.wav}, {whole}).result, 0);
  const std::vector<uint64_t> packs = body_partitions_in(whole);
  ASSERT_GE(packs.size(), 2u);
  const std::vector<std::string> outputs = job_outputs_in(dir, 1);
  const LimitedJob limited =
      run_with_file_size_limit(kXdcamLong, in, outputs, static_cast<rlim_t>(packs[1] + GetParam()));
  ASSERT_TRUE(limited.exited);
  EXPECT_EQ(limited.job.result, 1);
  // The cut pack, or the cut unit behind it, is gone: the file ends with
  // the whole units of the first partition.
  EXPECT_EQ(std::filesystem::file_size(outputs[0]), packs[1]);
  expect_cut_and_true(outputs[0], true, in.wav);
  EXPECT_GT(test::mxf2raw_duration(outputs[0]), 200);
  expect_sound_as_read(outputs[0], in.wav);
}

// Inside the pack; inside the first unit behind it.
INSTANTIATE_TEST_SUITE_P(Cases, CutAtAPartition, ::testing::Values(40, 20000));

// ---- Sound that ended before the picture ----

struct SilenceCase {
  const char* name;
  const char* rate;  // of the picture
  int frames;
  int wav_samples;
  int silence_samples;  // in the file, and in the warning; 0: no warning
};

class SoundEndingFirst : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(SoundEndingFirst, WarningGivesTheSilenceTheFileHolds) {
  const SilenceCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  const std::string m2v = dir + "/v.m2v";
  const std::string wav = dir + "/a.wav";
  test::FfmpegBatch ffmpeg;
  ffmpeg.output(
      "-map " + std::to_string(ffmpeg.input(std::string("testsrc2=s=1920x1080:r=") + c.rate, "-f lavfi")) +
          " -frames:v " + std::to_string(c.frames) +
          " -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -flags +ilme+ildct -top 1 -b:v 50M "
          "-f mpeg2video",
      m2v);
  ffmpeg.output("-map " + std::to_string(ffmpeg.input("sine=sample_rate=48000:d=3", "-f lavfi")) +
                    " -af atrim=end_sample=" + std::to_string(c.wav_samples) + " -ac 2 -c:a pcm_s16le",
                wav);
  ffmpeg.run();
  const std::string output = dir + "/clip.mxf";
  const test::JobResult job = test::run_pull_job(test::kPresetXdcamHd, {m2v, wav}, {output});
  ASSERT_EQ(job.result, 0) << ::testing::PrintToString(job.errors);
  std::vector<std::string> expected;
  if (c.silence_samples != 0) {
    char text[512];
    std::snprintf(
        text, sizeof(text),
        "M450:Input 2 (%s) ends before the picture: its sound was completed with %.3f s of silence (%d "
        "samples)",
        wav.c_str(), c.silence_samples / 48000.0, c.silence_samples);
    expected.push_back(text);
  }
  EXPECT_EQ(job.warnings, expected);
  expect_closed_and_true(output, true);
  const std::vector<int16_t> written = channel_0_of(output);
  const std::vector<int16_t> read = channel_0_of(wav);
  ASSERT_EQ(written.size(), read.size() + static_cast<size_t>(c.silence_samples));
  EXPECT_TRUE(std::equal(read.begin(), read.end(), written.begin()));
  EXPECT_TRUE(std::all_of(written.begin() + static_cast<std::ptrdiff_t>(read.size()), written.end(),
                          [](int16_t sample) { return sample == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundEndingFirst,
                         ::testing::Values(
                             // A part of a frame's samples and whole frames of silence.
                             SilenceCase{"PartFrameAndFrames", "25", 50, 72480, 23520},
                             // Less than one frame: the reader's completion of the last frame.
                             SilenceCase{"UnderAFrame", "25", 50, 95520, 480},
                             // 60 frames at 29.97 hold 96096 samples in the 5-frame cadence.
                             SilenceCase{"At2997", "30000/1001", 60, 48000, 48096},
                             SilenceCase{"AsLongAsThePicture", "25", 50, 96000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
