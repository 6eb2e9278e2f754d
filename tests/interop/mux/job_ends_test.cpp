// How a job's files end when the job does not run to its inputs' ends: the
// host stops it, or its outputs take no more bytes (a file size limit). No
// file may claim more than it holds: a closed file passes mxf2raw with the
// header's duration equal to the pictures ffmpeg finds in its body, sound is
// the input's sound with no silence made up for sound not yet read, and a
// file cut short by a failed write says it is open and incomplete, its
// header giving the whole units that reached it. An XDCAM HD file ends where
// its pictures show whole, wherever in a group of pictures the job stops or
// its file is cut; the files of a stopped P2 clip end together. Also the
// figures of the warning that sound ended before the picture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/common/file_bytes_check.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"
#include "tests/mux/support/host_callbacks.h"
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

constexpr JobProfile kXdcam{
    "XdcamHd",
    test::kPresetXdcamHd,
    "testsrc2=s=1920x1080:r=25",
    "-frames:v 50 -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -g 12 -bf 2 "
    "-flags +ilme+ildct -top 1 -b:v 50M -f mpeg2video",
    1,
    2};
constexpr JobProfile kP2{"P2", test::kPresetP2, "testsrc2=s=720x576:r=25",
                         "-frames:v 50 -c:v dvvideo -pix_fmt yuv420p -f dv", 3, 2};
// Long enough for a second body partition.
constexpr JobProfile kXdcamLong{
    "XdcamHdLong",
    test::kPresetXdcamHd,
    "testsrc2=s=1920x1080:r=25",
    "-frames:v 300 -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -g 12 "
    "-bf 2 -flags +ilme+ildct -top 1 -b:v 8M -f mpeg2video",
    1,
    12};

struct JobInputs {
  std::string video;
  std::string wav;  // as long as the picture, stereo
};

// Made once per profile for the whole program.
const JobInputs& inputs_of(const JobProfile& profile) {
  static std::map<std::string, JobInputs> made;
  JobInputs& inputs = made[profile.name];
  if (!inputs.video.empty()) return inputs;
  const std::filesystem::path dir = test::shared_inputs_dir("JobEndsInputs" + std::string(profile.name));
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

// What output k of a job of the profile was made from: XDCAM HD's one file
// holds both inputs; a P2 clip's first file the pictures, each other one a
// channel of the WAV.
test::FileSources sources_of(const JobProfile& profile, const JobInputs& in, size_t k) {
  if (profile.preset == test::kPresetXdcamHd) return {in.video, in.wav, -1};
  if (k == 0) return {in.video, "", -1};
  return {"", in.wav, static_cast<int>(k) - 1};
}

// Every file of a job that ended early holds what its header says.
void expect_files_true(const JobProfile& profile, const JobInputs& in,
                       const std::vector<std::string>& outputs) {
  for (size_t k = 0; k < outputs.size(); ++k)
    if (std::filesystem::exists(outputs[k]))
      test::expect_file_bytes_true(outputs[k], sources_of(profile, in, k));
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

// ffmpeg decodes every picture the header claims, without a complaint (an
// index entry pointing past the file is one); with `raw` the file's two
// sound channels go there too, 32 bits a sample, interleaved.
void expect_pictures_decode(const std::string& file, long claimed, const std::string& raw = "") {
  const std::string crc = file + ".crc";
  const std::string sound = raw.empty()
                                ? ""
                                : " -filter_complex '[0:a:0][0:a:1]amerge=inputs=2[a]' -map '[a]' -f s32le " +
                                      test::shell_quote(raw);
  // At an eighth of the size: every picture is still decoded whole.
  const test::CommandResult decoded =
      test::run_command("ffmpeg -nostdin -v error -y -lowres 3 -i " + test::shell_quote(file) +
                        " -map 0:v -f framecrc " + test::shell_quote(crc) + sound + " 2>&1");
  EXPECT_EQ(decoded.output, "");
  EXPECT_EQ(test::run_command("grep -c '^0,' " + test::shell_quote(crc)).output,
            std::to_string(claimed) + "\n");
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

// P2: the files of a stopped clip end together, at the last edit unit
// every one of them holds (25 pictures a second, 48 kHz sound).
void expect_clip_ends_together(const test::JobResult& job, const std::vector<std::string>& outputs) {
  const long pictures = test::mxf2raw_duration(outputs[0]);
  EXPECT_GT(pictures, 0);
  for (size_t k = 1; k < outputs.size(); ++k)
    EXPECT_EQ(test::mxf2raw_duration(outputs[k]), pictures * 1920) << k;
  EXPECT_FALSE(has_message(job.warnings, "M451:")) << ::testing::PrintToString(job.warnings);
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
    if (claimed > 0) expect_pictures_decode(file, claimed);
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
  expect_files_true(profile, in, outputs);
  if (profile.preset == test::kPresetXdcamHd) {
    expect_sound_as_read(outputs[0], in.wav);
  } else {
    expect_clip_ends_together(job, outputs);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedByHost,
                         ::testing::Combine(::testing::Values(kXdcam, kP2),
                                            ::testing::Values(40, 60, 80, 100, 140, 200)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "AtYield" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A P2 clip stopped at every fifth call of the host's yield until the job
// runs to its end: a stop before the files began leaves none.
TEST(ClipStoppedByHost, FilesEndTogetherWhereverItStops) {
  const JobInputs& in = inputs_of(kP2);
  const std::string dir = test::scratch_dir();
  int stopped_with_files = 0;
  for (int yield = 0;; yield += 5) {
    SCOPED_TRACE("stopped at yield " + std::to_string(yield));
    const std::vector<std::string> outputs = job_outputs_in(dir, kP2.outputs);
    const test::JobResult job = test::run_pull_job(kP2.preset, {in.video, in.wav}, outputs, yield);
    if (job.result == 0) break;
    ASSERT_LT(yield, 2000);
    EXPECT_TRUE(!job.errors.empty() && job.errors[0].rfind("M449:", 0) == 0)
        << ::testing::PrintToString(job.errors);
    if (!std::filesystem::exists(outputs[0])) {
      EXPECT_EQ(stopped_with_files, 0) << "a later stop left no file";
      continue;
    }
    ++stopped_with_files;
    for (size_t k = 0; k < outputs.size(); ++k) {
      EXPECT_EQ(header_status(outputs[k]), 4) << k;
      test::expect_mxf2raw_accepts(outputs[k]);
    }
    expect_files_true(kP2, in, outputs);
    expect_clip_ends_together(job, outputs);
  }
  EXPECT_GT(stopped_with_files, 10);
}

// A P2 clip whose picture input ends before its sound, stopped at every
// call of the host's yield up to the picture's end: a host that ends an
// input to stop the job (a relayed pipe closed at the stop) sees the end
// and the stop together, and the clip's files still end together. The
// sound is read first, so that it is ahead of the picture when that ends.
TEST(ClipStoppedByHost, FilesEndTogetherWhenThePictureEndsAtTheStop) {
  const JobInputs& in = inputs_of(kP2);
  const std::string dir = test::scratch_dir();
  constexpr long kPictures = 20;
  const std::vector<uint8_t> clip = test::read_file(in.video);
  const std::string video = dir + "/short.dv";
  test::write_file(video, std::vector<uint8_t>(clip.begin(), clip.begin() + kPictures * 144000));
  for (int yield = 0;; ++yield) {
    SCOPED_TRACE("stopped at yield " + std::to_string(yield));
    const std::vector<std::string> outputs = job_outputs_in(dir, kP2.outputs);  // sound, sound, picture
    const test::JobResult job = test::run_pull_job(kP2.preset, {in.wav, video}, outputs, yield);
    ASSERT_EQ(job.result, 1) << "the job ran to its end before its picture did";
    if (!std::filesystem::exists(outputs[2])) continue;
    const long pictures = test::mxf2raw_duration(outputs[2]);
    EXPECT_GT(pictures, 0);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(test::mxf2raw_duration(outputs[k]), pictures * 1920) << k;
      test::expect_file_bytes_true(outputs[k], {"", in.wav, static_cast<int>(k)});
    }
    test::expect_file_bytes_true(outputs[2], {video, "", -1});
    EXPECT_FALSE(has_message(job.warnings, "M451:")) << ::testing::PrintToString(job.warnings);
    // The first stop that finds every picture written is the one at the
    // picture's end; the sound goes on alone after it.
    if (pictures == kPictures) break;
  }
}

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
  expect_files_true(profile, in, outputs);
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
  expect_files_true(kXdcamLong, in, outputs);
  EXPECT_GT(test::mxf2raw_duration(outputs[0]), 200);
  expect_sound_as_read(outputs[0], in.wav);
}

// Inside the pack; inside the first unit behind it.
INSTANTIATE_TEST_SUITE_P(Cases, CutAtAPartition, ::testing::Values(40, 20000));

// ---- Stopped at every coded position of a group of pictures ----

struct GroupStructure {
  const char* name;
  const char* options;  // ffmpeg's
};

constexpr GroupStructure kGroupStructures[] = {
    // As XDCAM HD is shot: groups of 12 with 2 B pictures, open.
    {"OpenGop", "-g 12 -bf 2 -flags +ilme+ildct"},
    // Closed groups of 13.
    {"ClosedGop", "-g 13 -bf 2 -flags +cgop+ilme+ildct -sc_threshold 1000000000"},
    {"IntraOnly", "-g 1 -flags +ilme+ildct"},
};

// An XDCAM HD picture stream of 26 pictures (two groups and a part) as
// coded, with where each picture's bytes begin and its coding type.
struct CodedStream {
  const char* name;
  std::string file;
  std::vector<uint32_t> unit_starts;  // the headers in front of each picture belong to it
  std::vector<char> types;            // 'I', 'P' or 'B', in coding order
};

constexpr int kStopPictures = 26;
constexpr int kSamplesPerPicture = 1920;  // 48 kHz at 25 pictures a second
constexpr uint32_t kAES3HeaderBytes = 8;
constexpr uint32_t kAES3PictureBytes = kSamplesPerPicture * 2 * 3;  // stereo, 24-bit
constexpr uint8_t kFrameRateCode25 = 3;

void find_pictures(CodedStream& stream) {
  const test::CodedPictures pictures = test::coded_pictures_of(test::read_file(stream.file));
  stream.unit_starts = pictures.starts;
  stream.types = pictures.types;
}

struct StopInputs {
  std::vector<CodedStream> streams;
  std::string wav;  // 24-bit stereo, as long as the pictures
};

// Made once for the whole program.
const StopInputs& stop_inputs() {
  static StopInputs inputs;
  if (!inputs.streams.empty()) return inputs;
  const std::filesystem::path dir = test::shared_inputs_dir("StopInputs");
  const std::string xdcam =
      "-c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -b:v 8M -top 1 -f mpeg2video ";
  inputs.wav = (dir / "sound.wav").string();
  test::FfmpegBatch ffmpeg;
  const int pictures = ffmpeg.input("testsrc2=s=1920x1080:r=25", "-f lavfi");
  for (const GroupStructure& structure : kGroupStructures) {
    inputs.streams.push_back({structure.name, (dir / structure.name).string(), {}, {}});
    ffmpeg.output("-map " + std::to_string(pictures) + " -frames:v " + std::to_string(kStopPictures) + " " +
                      structure.options + " " + xdcam,
                  inputs.streams.back().file);
  }
  ffmpeg.output("-map " + std::to_string(ffmpeg.input("sine=sample_rate=48000:d=1.04", "-f lavfi")) +
                    " -ac 2 -c:a pcm_s24le",
                inputs.wav);
  ffmpeg.run();
  for (CodedStream& stream : inputs.streams) find_pictures(stream);
  return inputs;
}

// How many of the first `coded` pictures show whole: up to the last one
// that no B picture follows (a B picture is shown before the anchor coded
// in front of it). Of a stream that has not ended, the last picture is
// only known whole once the start code after it came: count it out of
// `coded` first.
int pictures_showing_whole(const CodedStream& stream, int coded) {
  while (coded > 0 && coded < static_cast<int>(stream.types.size()) && stream.types[coded] == 'B') --coded;
  return coded;
}

// The host's stop is told, and no silence stands for sound not read.
void expect_stop_told(const test::JobResult& job) {
  EXPECT_EQ(job.result, 1);
  EXPECT_TRUE(!job.errors.empty() && job.errors[0].rfind("M449:", 0) == 0)
      << ::testing::PrintToString(job.errors);
  EXPECT_FALSE(has_message(job.warnings, "M450:")) << ::testing::PrintToString(job.warnings);
}

// The file of a stopped job is complete and reads to its end by mxf2raw;
// returns the pictures its header claims.
long expect_reads_to_end(const std::string& file) {
  EXPECT_EQ(header_status(file), 4);
  test::expect_mxf2raw_accepts(file);
  return test::mxf2raw_duration(file);
}

// The file holds the stream's first pictures in display order, as many as
// its header claims, and the WAV's sound up to the end of the last of them.
void expect_pictures_and_sound(const std::string& file, long claimed, const CodedStream& stream,
                               const StopInputs& in) {
  const test::FileContent content = test::expect_file_bytes_true(file, {stream.file, in.wav, -1});
  EXPECT_EQ(content.pictures, claimed);
  EXPECT_EQ(content.sound_samples, claimed * kSamplesPerPicture);
}

// A stopped job's file, checked whole; returns the pictures it claims.
long expect_stopped_file_whole(const std::string& file, const test::JobResult& job, const CodedStream& stream,
                               const StopInputs& in) {
  expect_stop_told(job);
  const long claimed = expect_reads_to_end(file);
  expect_pictures_and_sound(file, claimed, stream, in);
  return claimed;
}

std::string stop_file(const std::string& dir, int point) {
  return dir + "/stop" + std::to_string(point) + ".mxf";
}

class StoppedInsideAGroup : public ::testing::TestWithParam<size_t> {};

// Every picture pushed, the sound up to each coded position in turn: the
// file ends at the last picture up to there after which the pictures show
// whole, with its sound. (A sound channel is recognised, and the file
// begun, once it holds 64 KiB: from the 12th picture's sound on. The
// positions from there cover every coded position of a group.)
TEST_P(StoppedInsideAGroup, PushedSoundEndsTheFileWherePicturesShowWhole) {
  const StopInputs& in = stop_inputs();
  const CodedStream& stream = in.streams[GetParam()];
  const std::string dir = test::scratch_dir();
  for (int sound = 12; sound <= kStopPictures; ++sound) {
    SCOPED_TRACE(std::string(stream.name) + ", sound of " + std::to_string(sound) + " pictures");
    std::vector<test::PlannedPush> plan{{1, kAES3HeaderBytes + kAES3PictureBytes}};
    for (uint32_t at = 0; at < std::filesystem::file_size(stream.file); at += 65536)
      plan.push_back({0, 65536});
    for (int k = 1; k < sound; ++k) plan.push_back({1, kAES3PictureBytes});
    const std::string file = stop_file(dir, sound);
    const test::JobResult job = test::run_planned_push_job(test::kPresetXdcamHd, {stream.file, in.wav},
                                                           {file}, kFrameRateCode25, plan, plan.size() - 1);
    // No start code follows the stream's last picture.
    EXPECT_EQ(expect_stopped_file_whole(file, job, stream, in),
              pictures_showing_whole(stream, std::min(sound, kStopPictures - 1)));
  }
}

// All the sound pushed, the pictures up to each coded position in turn:
// the file keeps the pictures known whole that show in display order.
// (The picture stream is recognised, and the file begun, once it holds
// 64 KiB.)
TEST_P(StoppedInsideAGroup, PushedPicturesEndTheFileAtTheLastWholePicture) {
  const StopInputs& in = stop_inputs();
  const CodedStream& stream = in.streams[GetParam()];
  const std::string dir = test::scratch_dir();
  int first = 1;
  while (stream.unit_starts[static_cast<size_t>(first)] < 65536) ++first;
  for (int pictures = first; pictures <= kStopPictures; ++pictures) {
    SCOPED_TRACE(std::string(stream.name) + ", " + std::to_string(pictures) + " pictures");
    // A pushed input's bytes reach the job with its next push: the sound
    // goes between the pictures' first byte and the rest.
    std::vector<test::PlannedPush> plan{{0, 1}, {1, kAES3HeaderBytes}};
    for (int k = 0; k < kStopPictures; ++k) plan.push_back({1, kAES3PictureBytes});
    const uint32_t bytes = pictures < kStopPictures
                               ? stream.unit_starts[static_cast<size_t>(pictures)]
                               : static_cast<uint32_t>(std::filesystem::file_size(stream.file));
    for (uint32_t at = 1; at < bytes; at += 65536) plan.push_back({0, std::min(65536u, bytes - at)});
    const std::string file = stop_file(dir, pictures);
    const test::JobResult job = test::run_planned_push_job(test::kPresetXdcamHd, {stream.file, in.wav},
                                                           {file}, kFrameRateCode25, plan, plan.size() - 1);
    // The last picture pushed is not known whole: the start code after it
    // did not come. A file that would hold none is not left, and the stop
    // says so.
    const int whole = pictures_showing_whole(stream, pictures - 1);
    if (whole == 0) {
      expect_stop_told(job);
      ASSERT_FALSE(job.errors.empty());
      EXPECT_FALSE(std::filesystem::exists(file));
      EXPECT_NE(job.errors[0].find("no output file"), std::string::npos) << job.errors[0];
      continue;
    }
    EXPECT_EQ(expect_stopped_file_whole(file, job, stream, in), whole);
  }
}

// Pulled, stopped at every call of the host's yield until the job runs to
// its end. A stop before the file began leaves none; the pictures and sound
// are looked at for each length the stops give.
TEST_P(StoppedInsideAGroup, PulledJobEndsWherePicturesShowWhole) {
  const StopInputs& in = stop_inputs();
  const CodedStream& stream = in.streams[GetParam()];
  const std::string dir = test::scratch_dir();
  std::set<long> ends;
  for (int yield = 0;; ++yield) {
    SCOPED_TRACE(std::string(stream.name) + ", stopped at yield " + std::to_string(yield));
    const std::string file = stop_file(dir, yield);
    const test::JobResult job =
        test::run_pull_job(test::kPresetXdcamHd, {stream.file, in.wav}, {file}, yield);
    if (job.result == 0) break;
    ASSERT_LT(yield, 1000);
    expect_stop_told(job);
    if (!std::filesystem::exists(file)) {
      EXPECT_TRUE(ends.empty()) << "a later stop left no file";
      continue;
    }
    const long claimed = expect_reads_to_end(file);
    if (ends.insert(claimed).second) expect_pictures_and_sound(file, claimed, stream, in);
  }
  EXPECT_GT(ends.size(), 5u) << "the stops ended the file at too few points";
}

// A failed write cuts the file inside each picture in turn: the header
// rewritten for the units on disk claims those that show whole.
TEST_P(StoppedInsideAGroup, CutFileClaimsUnitsThatShowWhole) {
  const StopInputs& in = stop_inputs();
  const CodedStream& stream = in.streams[GetParam()];
  const std::string dir = test::scratch_dir();
  const std::string whole = dir + "/whole.mxf";
  ASSERT_EQ(test::run_pull_job(test::kPresetXdcamHd, {stream.file, in.wav}, {whole}).result, 0);
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(whole));
  std::set<long> ends;
  for (int k = 1; k < kStopPictures; ++k) {
    const rlim_t limit = size * static_cast<rlim_t>(k) / kStopPictures;
    SCOPED_TRACE(std::string(stream.name) + ", cut at byte " + std::to_string(limit));
    const std::vector<std::string> outputs = job_outputs_in(dir, 1);
    const LimitedJob limited = run_with_file_size_limit(kXdcam, {stream.file, in.wav}, outputs, limit);
    ASSERT_TRUE(limited.exited);
    EXPECT_EQ(header_status(outputs[0]), 1);
    const long claimed = test::mxf2raw_duration(outputs[0]);
    if (claimed <= 0) continue;
    EXPECT_EQ(pictures_showing_whole(stream, static_cast<int>(claimed)), claimed);
    EXPECT_EQ(test::expect_file_bytes_true(outputs[0], {stream.file, in.wav, -1}).pictures, claimed);
    ends.insert(claimed);
  }
  EXPECT_GT(ends.size(), 5u) << "the cuts ended the file at too few points";
}

INSTANTIATE_TEST_SUITE_P(Streams, StoppedInsideAGroup,
                         ::testing::Range<size_t>(0, std::size(kGroupStructures)),
                         [](const auto& info) { return std::string(kGroupStructures[info.param].name); });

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
        "M450:Input 2 (%s) ends before the picture: its sound was completed with %.3f s of silence (%s)",
        wav.c_str(), c.silence_samples / 48000.0, test::counted(c.silence_samples, "sample").c_str());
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
                             SilenceCase{"OneSample", "25", 50, 95999, 1},
                             // 60 frames at 29.97 hold 96096 samples in the 5-frame cadence.
                             SilenceCase{"At2997", "30000/1001", 60, 48000, 48096},
                             SilenceCase{"AsLongAsThePicture", "25", 50, 96000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A P2 clip whose WAV is shorter than its pictures: the sound files are
// completed with silence to the clip's duration, and the warning says so
// as an XDCAM HD job's does. 60 NTSC frames hold 96096 samples.
TEST(ClipSoundEndingFirst, WarningGivesTheSilenceTheSoundFilesHold) {
  const std::string dir = test::scratch_dir();
  const std::string dv = dir + "/v.dv";
  const std::string wav = dir + "/a.wav";
  test::FfmpegBatch ffmpeg;
  ffmpeg.output("-map " + std::to_string(ffmpeg.input("testsrc2=s=720x480:r=30000/1001", "-f lavfi")) +
                    " -frames:v 60 -c:v dvvideo -pix_fmt yuv411p -f dv",
                dv);
  ffmpeg.output("-map " + std::to_string(ffmpeg.input("sine=sample_rate=48000:d=2", "-f lavfi")) +
                    " -ac 2 -c:a pcm_s16le",
                wav);
  ffmpeg.run();
  const std::vector<std::string> outputs = job_outputs_in(dir, 3);
  const test::JobResult job = test::run_pull_job(test::kPresetP2, {dv, wav}, outputs);
  ASSERT_EQ(job.result, 0) << ::testing::PrintToString(job.errors);
  char text[512];
  std::snprintf(text, sizeof(text),
                "M450:Input 2 (%s) ends before the picture: its sound was completed with 0.002 s of silence "
                "(96 samples)",
                wav.c_str());
  EXPECT_EQ(job.warnings, std::vector<std::string>{text});
  const std::vector<int16_t> read = channel_0_of(wav);
  for (size_t k = 1; k < outputs.size(); ++k) {
    SCOPED_TRACE(outputs[k]);
    expect_closed_and_true(outputs[k], false);
    EXPECT_EQ(test::mxf2raw_duration(outputs[k]), 96096);
    const std::vector<int16_t> written = channel_0_of(outputs[k]);
    ASSERT_EQ(written.size(), read.size() + 96);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), written.begin()));
    EXPECT_TRUE(std::all_of(written.end() - 96, written.end(), [](int16_t sample) { return sample == 0; }));
  }
}

}  // namespace
