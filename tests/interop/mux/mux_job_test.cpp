// Whole jobs over the corpus, checked with ffprobe, ffmpeg and mediainfo:
// P2 DVCPRO gives one OP-Atom file per stream, XDCAM HD one OP1a file; the
// essence comes back out byte for byte; pull, push and any chunking give
// the same files; bad inputs end with a message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "korvan/korvan.h"
#include "mux/bufstreams/bufstream.h"
#include "mux/bufstreams/file_bufstream.h"
#include "selvit/selvit.h"
#include "tests/common/file_bytes_check.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/ffmpeg_batch.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/mux/support/host_callbacks.h"
#include "tests/mux/support/mux_jobs.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string quoted(const std::string& text) {
  return test::shell_quote(text);
}

std::string output_of(const std::string& command) {
  test::CommandResult result = test::run_command(command);
  EXPECT_EQ(result.exit_code, 0) << command;
  while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == '\r'))
    result.output.pop_back();
  return result.output;
}

// mxf2raw's and mediainfo's reading of an output file: the pattern and the
// completeness (ffmpeg's silent decode of it is asked in the test's batch).
void expect_complete_file(const std::string& file, const char* pattern) {
  test::expect_mxf2raw_accepts(file);
  EXPECT_EQ(output_of("mediainfo --Inform='General;%Format_Profile% | %Format_Settings%' " + quoted(file)),
            std::string(pattern) + " | Closed / Complete")
      << file;
}

// Every output file read by mxf2raw and mediainfo, and decoded silently by
// one ffmpeg run that also copies out the first file's video essence, which
// it returns.
Bytes expect_clean_files(const std::vector<std::string>& files, const char* pattern) {
  test::FfmpegBatch ffmpeg;
  std::string video;
  for (const std::string& file : files) {
    expect_complete_file(file, pattern);
    const int input = ffmpeg.input(file);
    ffmpeg.decode(input);
    if (video.empty()) video = ffmpeg.copy(input, "v", "rawvideo", file + ".rawvideo");
  }
  ffmpeg.run();
  return test::read_file(video);
}

// ffmpeg's copy of the file's video essence.
Bytes video_essence(const std::string& file) {
  test::FfmpegBatch ffmpeg;
  const std::string video = ffmpeg.copy(ffmpeg.input(file), "v", "rawvideo", file + ".rawvideo");
  ffmpeg.run();
  return test::read_file(video);
}

std::string sample_format(int bytes_per_sample) {
  return bytes_per_sample == 2 ? "s16le" : "s24le";
}

// The entries of each section, comma-separated, one line per section.
std::string lines_of(const std::vector<test::ProbeEntries>& sections, const std::vector<std::string>& keys) {
  std::string lines;
  for (const test::ProbeEntries& section : sections) {
    if (!lines.empty()) lines += "\n";
    for (size_t k = 0; k < keys.size(); ++k) lines += (k == 0 ? "" : ",") + section.get(keys[k]);
  }
  return lines;
}

// A channel of the file equals the WAV's, then (whole video frames) silence.
void expect_channel(const Bytes& muxed, const Bytes& wav, size_t frame_limit_bytes) {
  ASSERT_FALSE(wav.empty());
  const size_t common = std::min(wav.size(), muxed.size());
  EXPECT_EQ(Bytes(muxed.begin(), muxed.begin() + common), Bytes(wav.begin(), wav.begin() + common));
  if (muxed.size() > wav.size()) {
    EXPECT_LE(muxed.size() - wav.size(), frame_limit_bytes);
    EXPECT_EQ(Bytes(muxed.begin() + wav.size(), muxed.end()), Bytes(muxed.size() - wav.size(), 0));
  }
}

// An OP1a file read back with its source WAV: the file complete to mxf2raw
// and mediainfo, and one ffmpeg run (with what the test added to `ffmpeg`)
// that decodes it, copies out its picture and each sound channel, and takes
// each channel of the WAV alone.
struct Op1aReadBack {
  Bytes video;
  std::vector<Bytes> sound;
  std::vector<Bytes> wav;
};

Op1aReadBack read_back_op1a(test::FfmpegBatch& ffmpeg, const std::string& out, const std::string& wav,
                            int channels, int bytes_per_sample, const std::string& dir) {
  expect_complete_file(out, "OP-1a");
  const std::string format = sample_format(bytes_per_sample);
  const int input = ffmpeg.input(out);
  ffmpeg.decode(input);
  const std::string video = ffmpeg.copy(input, "v", "rawvideo", out + ".rawvideo");
  std::vector<std::string> sound;
  for (int k = 0; k < channels; ++k) {
    const std::string track = "a:" + std::to_string(k);
    sound.push_back(ffmpeg.copy(input, track, format, out + "." + track + "." + format));
  }
  const std::vector<std::string> wav_channels =
      ffmpeg.channels(ffmpeg.input(wav), channels, bytes_per_sample, dir);
  ffmpeg.run();
  Op1aReadBack back{test::read_file(video), {}, {}};
  for (int k = 0; k < channels; ++k) {
    back.sound.push_back(test::read_file(sound[k]));
    back.wav.push_back(test::read_file(wav_channels[k]));
  }
  return back;
}

// ---- P2 DVCPRO ----

struct P2Case {
  const char* dv;
  const char* wav;
  int channels;
  int bytes_per_sample;
  const char* rate;
  uint32_t frame_bytes;
  double frames_per_second;
};

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6f", value);
  return text;
}

class P2Job : public ::testing::TestWithParam<P2Case> {};

TEST_P(P2Job, OneOpAtomFilePerStreamWithTheInputEssence) {
  const P2Case& c = GetParam();
  const std::string dir = test::scratch_dir();
  const std::string dv = test::corpus_path(std::string("dv/") + c.dv + ".dv");
  const std::string wav = test::corpus_path(std::string("wav/") + c.wav + ".wav");
  std::vector<std::string> outputs{dir + "/video.mxf"};
  for (int k = 0; k < c.channels; ++k) outputs.push_back(dir + "/audio" + std::to_string(k) + ".mxf");
  const test::JobResult job = test::run_pull_job(test::kPresetP2, {dv, wav}, outputs);
  ASSERT_EQ(job.result, 0) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.done_result, 0);
  EXPECT_TRUE(job.errors.empty());
  EXPECT_GT(job.progress_messages, 0u);

  // One ffmpeg run decodes every file, copies out its essence and takes
  // each channel of the WAV alone.
  const std::string format = sample_format(c.bytes_per_sample);
  test::FfmpegBatch ffmpeg;
  std::vector<std::string> essence;
  for (size_t f = 0; f < outputs.size(); ++f) {
    expect_complete_file(outputs[f], "OP-Atom");
    const int input = ffmpeg.input(outputs[f]);
    ffmpeg.decode(input);
    essence.push_back(f == 0 ? ffmpeg.copy(input, "v", "rawvideo", outputs[f] + ".rawvideo")
                             : ffmpeg.copy(input, "a", format, outputs[f] + "." + format));
  }
  const std::vector<std::string> channels =
      ffmpeg.channels(ffmpeg.input(wav), c.channels, c.bytes_per_sample, dir);
  ffmpeg.run();

  const Bytes input = test::read_file(dv);
  const test::ProbedFile video = test::probe_file(
      outputs[0], "-show_entries stream=codec_name,r_frame_rate,duration:format_tags=timecode");
  EXPECT_EQ(lines_of(video.streams, {"codec_name", "r_frame_rate"}), std::string("dvvideo,") + c.rate);
  // Durations count each byte of the track once.
  EXPECT_EQ(lines_of(video.streams, {"duration"}),
            seconds(input.size() / c.frame_bytes / c.frames_per_second));
  EXPECT_EQ(video.format.get("tag:timecode"), "00:00:00:00");
  EXPECT_TRUE(test::read_file(essence[0]) == input);
  const std::string sound = "pcm_" + format;
  for (int k = 0; k < c.channels; ++k) {
    const std::string& file = outputs[1 + k];
    const test::ProbedFile audio =
        test::probe_file(file, "-show_entries stream=codec_name,sample_rate,channels,duration");
    EXPECT_EQ(lines_of(audio.streams, {"codec_name", "sample_rate", "channels"}), sound + ",48000,1") << file;
    const Bytes channel = test::read_file(essence[1 + k]);
    expect_channel(channel, test::read_file(channels[k]), 2002u * c.bytes_per_sample);
    EXPECT_EQ(lines_of(audio.streams, {"duration"}), seconds(channel.size() / c.bytes_per_sample / 48000.0))
        << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, P2Job,
    ::testing::Values(
        P2Case{"dv25_pal_420_4x3", "plain_16bit_1ch", 1, 2, "25/1", 144000, 25},
        P2Case{"dv25_ntsc_411_4x3", "plain_16bit_2ch", 2, 2, "30000/1001", 120000, 30000 / 1001.0},
        P2Case{"dv50_pal_4x3", "ext_24bit_4ch", 4, 3, "25/1", 288000, 25},
        P2Case{"dv50_ntsc_16x9", "plain_24bit_1ch", 1, 3, "30000/1001", 240000, 30000 / 1001.0},
        P2Case{"dvhd_720p50", "plain_16bit_2ch", 2, 2, "50/1", 288000, 50},
        P2Case{"dvhd_720p5994", "ext_16bit_4ch", 4, 2, "60000/1001", 240000, 60000 / 1001.0},
        P2Case{"dvhd_1080i50", "plain_24bit_4ch", 4, 3, "25/1", 576000, 25},
        P2Case{"dvhd_1080i5994", "plain_16bit_1ch", 1, 2, "30000/1001", 480000, 30000 / 1001.0}));

// ---- XDCAM HD ----

struct XdcamCase {
  const char* m2v;
  const char* wav;
  int channels;
  int bytes_per_sample;
  const char* rate;
  const char* duration;
  int sound_units_beyond_the_picture;  // one second of sound, 24 pictures
  int sound_samples_beyond_the_picture;
};

class XdcamJob : public ::testing::TestWithParam<XdcamCase> {};

TEST_P(XdcamJob, OneOp1aFileWithTheInputEssence) {
  const XdcamCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  const std::string m2v = test::corpus_path(std::string("mpeg2/") + c.m2v + ".m2v");
  const std::string wav = test::corpus_path(std::string("wav/") + c.wav + ".wav");
  const std::string out = dir + "/clip.mxf";
  const test::JobResult job = test::run_pull_job(test::kPresetXdcamHd, {m2v, wav}, {out});
  ASSERT_EQ(job.result, 0) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.done_result, 0);
  // Sound beyond the last picture cannot go into the file; the host hears
  // of the units left out and how long they are.
  char seconds_left_out[16];
  std::snprintf(seconds_left_out, sizeof(seconds_left_out), "%.3f", c.sound_samples_beyond_the_picture / 48000.0);
  const int units = c.sound_units_beyond_the_picture * c.channels;
  const std::string left_out = "M442:Input 2 (" + wav + "): " + test::counted(units, "access unit") +
                               " after the last picture " + (units == 1 ? "was" : "were") +
                               " not written: the last " + seconds_left_out + " s of its sound (" +
                               test::counted(c.sound_samples_beyond_the_picture, "sample") + ")";
  EXPECT_EQ(job.warnings, std::vector<std::string>{left_out});

  // ffmpeg wraps the picture with its own muxer in the run that reads the file back.
  test::FfmpegBatch ffmpeg;
  const std::string reference = dir + "/reference.mxf";
  ffmpeg.output("-map " + std::to_string(ffmpeg.input(m2v)) + " -c copy -f mxf", reference);
  const Op1aReadBack back = read_back_op1a(ffmpeg, out, wav, c.channels, c.bytes_per_sample, dir);
  const std::string format = sample_format(c.bytes_per_sample);

  const test::ProbedFile probed = test::probe_file(out,
                                                   "-show_entries "
                                                   "stream=codec_type,codec_name,r_frame_rate,duration:"
                                                   "format_tags=timecode:packet=codec_type,pts,dts,flags");
  EXPECT_EQ(probed.format.get("tag:timecode"), "00:00:00:00");
  std::string streams = std::string("mpeg2video,video");
  for (int k = 0; k < c.channels; ++k) streams += "\npcm_" + format + ",audio";
  EXPECT_EQ(lines_of(probed.streams, {"codec_name", "codec_type"}), streams);
  const std::vector<test::ProbeEntries> picture = test::of_codec_type(probed.streams, "video");
  EXPECT_EQ(lines_of(picture, {"r_frame_rate"}), c.rate);
  EXPECT_EQ(lines_of(picture, {"duration"}), c.duration);
  EXPECT_TRUE(back.video == test::read_file(m2v));
  for (int k = 0; k < c.channels; ++k) expect_channel(back.sound[k], back.wav[k], 0);

  // The picture's time stamps and key frames are those of ffmpeg's own muxer.
  const std::vector<std::string> packet{"pts", "dts", "flags"};
  EXPECT_EQ(
      lines_of(test::of_codec_type(probed.packets, "video"), packet),
      lines_of(test::probe_file(reference, "-select_streams v -show_entries packet=pts,dts,flags").packets,
               packet));
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, XdcamJob,
    // 48000 samples of sound, less those of 24 pictures in the rate's cadence
    // (at 29.97 and 59.94 the WAV's last frame is completed with 48 samples
    // of silence, which were never its sound).
    ::testing::Values(XdcamCase{"422p_hl_1080i2997", "plain_16bit_2ch", 2, 2, "30000/1001", "0.800800", 6, 9562},
                      XdcamCase{"422p_hl_1080i25", "ext_24bit_4ch", 4, 3, "25/1", "0.960000", 1, 1920},
                      XdcamCase{"422p_hl_720p5994", "plain_24bit_8ch", 8, 3, "60000/1001", "0.400400", 36, 28781},
                      XdcamCase{"422p_hl_720p50", "ext_16bit_2ch", 2, 2, "50/1", "0.480000", 26, 24960},
                      XdcamCase{"mp_hl_1080i25", "plain_16bit_8ch", 8, 2, "25/1", "0.960000", 1, 1920}));

// ---- XDCAM HD: sound shorter than the picture ----

// Every picture is written: each sound track is completed with silence to
// the picture's end, pulled or pushed, and the host hears how much.
struct ShortSoundCase {
  const char* name;
  const char* sound_seconds;  // of 2 s of 1080i25 picture
  uint32_t silence_samples;   // per channel
  bool push;
};

class ShortSound : public ::testing::TestWithParam<ShortSoundCase> {};

// 1080i25 4:2:2P@HL long GOP pictures, made by the ffmpeg run; returns the file's path.
std::string add_1080i25(test::FfmpegBatch& ffmpeg, const std::string& dir, int frames) {
  const std::string path = dir + "/picture.m2v";
  const int source = ffmpeg.input("testsrc2=size=1920x1080:rate=25", "-f lavfi");
  ffmpeg.output("-map " + std::to_string(source) + " -frames:v " + std::to_string(frames) +
                    " -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -b:v 50M -maxrate 50M "
                    "-bufsize 9000000 -g 12 -bf 2 -flags +ilme+ildct -top 1 -f mpeg2video",
                path);
  return path;
}

TEST_P(ShortSound, IsCompletedWithSilenceToThePicturesEnd) {
  const ShortSoundCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  test::FfmpegBatch make;
  const std::string m2v = add_1080i25(make, dir, 50);
  const std::string wav = dir + "/sound.wav";
  make.output(
      "-map " +
          std::to_string(make.input("sine=d=" + std::string(c.sound_seconds) + ":r=48000", "-f lavfi")) +
          " -ac 2 -c:a pcm_s16le",
      wav);
  make.run();
  const std::string out = dir + "/clip.mxf";
  const test::JobResult job =
      c.push ? test::run_push_job(test::kPresetXdcamHd, {m2v, wav}, {out}, 3, [] { return 100000u; })
             : test::run_pull_job(test::kPresetXdcamHd, {m2v, wav}, {out});
  ASSERT_EQ(job.result, 0) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.done_result, 0);
  char warning[256];
  std::snprintf(warning, sizeof(warning),
                "M450:%s 2%s ends before the picture: its sound was completed with %.3f s of silence (%s)",
                c.push ? "Pushed input" : "Input", c.push ? "" : (" (" + wav + ")").c_str(),
                c.silence_samples / 48000.0, test::counted(c.silence_samples, "sample").c_str());
  EXPECT_EQ(job.warnings, std::vector<std::string>{warning});
  test::FfmpegBatch ffmpeg;
  const Op1aReadBack back = read_back_op1a(ffmpeg, out, wav, 2, 2, dir);
  EXPECT_TRUE(back.video == test::read_file(m2v));
  constexpr size_t kChannelBytes = 50 * 1920 * 2;  // 50 frames of 16-bit samples
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(back.sound[k].size(), kChannelBytes);
    expect_channel(back.sound[k], back.wav[k], kChannelBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortSound,
                         ::testing::Values(ShortSoundCase{"OneSecond", "1", 48000, false},
                                           ShortSoundCase{"FortyTwoFrames", "1.68", 15360, false},
                                           // The WAV reader completes the last frame itself: that
                                           // part of a frame is silence the file holds too.
                                           ShortSoundCase{"InsideAFrame", "1.67", 15840, false},
                                           ShortSoundCase{"OneSecondPushed", "1", 48000, true}),
                         [](const ::testing::TestParamInfo<ShortSoundCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Same files whatever the feeding ----

std::vector<Bytes> read_all(const std::vector<std::string>& files) {
  std::vector<Bytes> contents;
  for (const std::string& file : files) contents.push_back(test::read_file(file));
  return contents;
}

struct FeedCase {
  int preset;
  const char* video;
  const char* wav;
  int outputs;
  uint8_t frame_rate_code;
};

class SameFilesWhateverTheFeeding : public ::testing::TestWithParam<FeedCase> {};

TEST_P(SameFilesWhateverTheFeeding, PullPushAndRandomChunks) {
  const FeedCase& c = GetParam();
  const std::vector<std::string> inputs{test::corpus_path(c.video), test::corpus_path(c.wav)};
  auto outputs_in = [&](const std::string& dir) {
    std::vector<std::string> files;
    for (int k = 0; k < c.outputs; ++k) files.push_back(dir + "/out" + std::to_string(k) + ".mxf");
    return files;
  };
  const std::string dir = test::scratch_dir();
  std::vector<std::vector<Bytes>> runs;
  {
    test::DeterministicIds ids;
    const auto files = outputs_in(dir + "/pull");
    std::filesystem::create_directories(dir + "/pull");
    ASSERT_EQ(test::run_pull_job(c.preset, inputs, files).result, 0);
    runs.push_back(read_all(files));
  }
  std::mt19937 random(7);
  const std::vector<std::pair<const char*, test::ChunkSizes>> feeds{
      {"whole", [] { return 65536u; }},
      {"small", [] { return 1000u; }},
      {"random", [&random] { return 1 + random() % 200000; }},
      {"tiny", [&random] { return 1 + random() % 9; }},
  };
  for (const auto& [name, sizes] : feeds) {
    test::DeterministicIds ids;
    const std::string sub = dir + "/" + name;
    std::filesystem::create_directories(sub);
    const auto files = outputs_in(sub);
    const test::JobResult job = test::run_push_job(c.preset, inputs, files, c.frame_rate_code, sizes);
    ASSERT_EQ(job.result, 0) << name << ::testing::PrintToString(job.errors);
    ASSERT_EQ(job.done_result, 0) << name << ::testing::PrintToString(job.errors);
    EXPECT_TRUE(read_all(files) == runs.front()) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, SameFilesWhateverTheFeeding,
                         ::testing::Values(FeedCase{test::kPresetP2, "dv/dv25_pal_420_4x3.dv",
                                                    "wav/plain_16bit_2ch.wav", 3, 3},
                                           FeedCase{test::kPresetXdcamHd, "mpeg2/422p_hl_720p50.m2v",
                                                    "wav/ext_24bit_4ch.wav", 1, 6}));

// ---- Bad inputs ----

struct BadCase {
  const char* name;
  int preset;
  std::vector<std::string> inputs;  // corpus paths, or @made files
  int outputs;
  const char* message_prefix;
  bool files_left;                  // the job had started its files before the fault
  const char* error_end = nullptr;  // what the error says after the input's name
};

std::string made_input(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name.substr(1);
  if (name == "@empty.dv") test::write_file(path, {});
  if (name == "@garbage.bin") {
    Bytes garbage(300000);
    std::mt19937 random(3);
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
    test::write_file(path, garbage);
  }
  if (name == "@cut.dv") {
    Bytes dv = test::read_file(test::corpus_path("dv/dv50_pal_4x3.dv"));
    dv.resize(400000);
    test::write_file(path, dv);
  }
  if (name == "@bytes_past_the_search.dv") {
    Bytes dv(3000000);
    for (size_t i = 0; i < dv.size(); ++i) dv[i] = static_cast<uint8_t>(i);
    const Bytes frames = test::read_file(test::corpus_path("dv/dv25_pal_420_4x3.dv"));
    dv.insert(dv.end(), frames.begin(), frames.end());
    test::write_file(path, dv);
  }
  if (name == "@cut.m2v") {
    // The last picture loses its bottom rows of slices.
    Bytes m2v = test::read_file(test::corpus_path("mpeg2/422p_hl_1080i25.m2v"));
    m2v.resize(m2v.size() - 1000);
    test::write_file(path, m2v);
  }
  if (name == "@piled.m2v") {
    // The stream's own sequence header (up to its extension), over and over
    // after the last picture: more headers than a unit may hold.
    Bytes m2v = test::read_file(test::corpus_path("mpeg2/422p_hl_720p50.m2v"));
    const Bytes extension_start{0, 0, 1, 0xB5};
    const auto header_end =
        std::search(m2v.begin(), m2v.end(), extension_start.begin(), extension_start.end());
    const Bytes header(m2v.begin(), header_end);
    for (int k = 0; k < 2000; ++k) m2v.insert(m2v.end(), header.begin(), header.end());
    test::write_file(path, m2v);
  }
  if (name == "@44k.wav")
    output_of("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=1:r=44100 -ac 2 " + quoted(path));
  if (name == "@96k.wav")
    output_of("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=1:r=96000 -ac 2 -c:a pcm_s24le " +
              quoted(path));
  if (name == "@float.wav")
    output_of("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=1:r=48000 -c:a pcm_f32le " + quoted(path));
  if (name == "@align.wav") {
    output_of("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=1:r=48000 -ac 2 -c:a pcm_s16le " + quoted(path));
    Bytes wav = test::read_file(path);
    wav[32] = 3;  // the format chunk's block align: 2 channels of 16 bits take 4
    test::write_file(path, wav);
  }
  if (name == "@garbage.wav") test::write_file(path, Bytes(1000, 0x55));
  if (name == "@silent.wav")
    output_of("ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=48000:cl=stereo -t 0 -c:a pcm_s16le " +
              quoted(path));
  if (name == "@sd.m2v")
    output_of(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=720x576:r=25 -t 2 -c:v mpeg2video -pix_fmt "
        "yuv420p "
        "-f mpeg2video " +
        quoted(path));
  if (name == "@1080p25.m2v")
    output_of(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 3 -c:v mpeg2video "
        "-pix_fmt yuv422p -profile:v 0 -level:v 2 -f mpeg2video " +
        quoted(path));
  if (name == "@text.txt") {
    const std::string text = "Lorem ipsum dolor sit amet\n";
    test::write_file(path, Bytes(text.begin(), text.end()));
  }
  if (name == "@sequence_header_only.m2v") {
    Bytes m2v = test::read_file(test::corpus_path("mpeg2/422p_hl_720p50.m2v"));
    m2v.resize(30);
    test::write_file(path, m2v);
  }
  if (name == "@cut_picture_after_header.m2v") {
    // A sequence header, slices of a picture cut off before them, then the
    // pictures after a group's first with no sequence header of their own,
    // 200000 bytes in all: the pictures begin at byte 1030.
    const Bytes m2v = test::read_file(test::corpus_path("mpeg2/422p_hl_720p50.m2v"));
    Bytes bytes(m2v.begin(), m2v.begin() + 30);
    bytes.insert(bytes.end(), {0, 0, 1, 1});
    bytes.insert(bytes.end(), 996, uint8_t{0x55});
    const Bytes picture{0, 0, 1, 0};
    const auto first = std::search(m2v.begin(), m2v.end(), picture.begin(), picture.end());
    const auto second = std::search(first + 1, m2v.end(), picture.begin(), picture.end());
    bytes.insert(bytes.end(), second, second + (200000 - 1030));
    test::write_file(path, bytes);
  }
  if (name == "@12fps.m2v")
    output_of(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=720x576:r=12.5:d=1 -c:v mpeg2video "
        "-pix_fmt yuv420p -f mpeg2video " +
        quoted(path));
  return path;
}

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, EndsWithAMessageAndResultOne) {
  const BadCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  std::vector<std::string> inputs;
  for (const std::string& input : c.inputs)
    inputs.push_back(input[0] == '@' ? made_input(dir, input) : test::corpus_path(input));
  std::vector<std::string> outputs;
  for (int k = 0; k < c.outputs; ++k) outputs.push_back(dir + "/out" + std::to_string(k) + ".mxf");
  const test::JobResult job = test::run_pull_job(c.preset, inputs, outputs);
  EXPECT_EQ(job.result, 1);
  ASSERT_EQ(job.errors.size(), 1u) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.errors[0].rfind(c.message_prefix, 0), 0u) << job.errors[0];
  if (c.error_end != nullptr) {
    const std::string end = std::string(c.error_end);
    ASSERT_GE(job.errors[0].size(), end.size());
    EXPECT_EQ(job.errors[0].substr(job.errors[0].size() - end.size()), end);
  }
  // One cause, one message: no warning but that a P2 clip's files end apart
  // (a cut picture beside whole sound).
  std::vector<std::string> other_warnings;
  for (const std::string& warning : job.warnings)
    if (warning.rfind("M451:", 0) != 0) other_warnings.push_back(warning);
  EXPECT_EQ(other_warnings, std::vector<std::string>{});
  // A job refused before its files began says no more.
  if (!c.files_left) {
    EXPECT_EQ(job.progress_messages, 0u);
  }
  // Files that were started are closed readable; an output never written to is removed.
  for (const std::string& output : outputs) {
    const bool left = std::filesystem::exists(output);
    EXPECT_EQ(left, c.files_left) << output;
    if (left) test::expect_mxf2raw_accepts(output);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"EmptyP2", test::kPresetP2, {"@empty.dv"}, 1, "M434:", false},
        BadCase{"EmptyBesideVideo",
                test::kPresetXdcamHd,
                {"mpeg2/422p_hl_720p50.m2v", "@empty.dv"},
                1,
                "M434:",
                false},
        BadCase{"Garbage", test::kPresetP2, {"@garbage.bin"}, 1, "M434:", false},
        // A stereo WAV without samples: one message, not one per channel.
        BadCase{"EmptyStereoWav", test::kPresetP2, {"dv/dv50_pal_4x3.dv", "@silent.wav"}, 3, "M434:", false},
        // Refused as when pushed, or beside no WAV input.
        BadCase{"GarbageBesideWav",
                test::kPresetXdcamHd,
                {"@garbage.bin", "wav/plain_16bit_2ch.wav"},
                1,
                "M434:",
                false},
        BadCase{"CutDV", test::kPresetP2, {"@cut.dv", "wav/plain_16bit_1ch.wav"}, 2, "M441:", true},
        BadCase{"CutMPEG2", test::kPresetXdcamHd, {"@cut.m2v", "wav/plain_16bit_2ch.wav"}, 1, "M441:", true},
        BadCase{"PiledHeaders", test::kPresetXdcamHd, {"@piled.m2v"}, 1, "M445:", true},
        BadCase{
            "Wav44k",
            test::kPresetXdcamHd,
            {"mpeg2/422p_hl_720p50.m2v", "@44k.wav"},
            1,
            "M443:Input 2 (",
            false,
            "), a WAV file, cannot be read as AES3 audio: 44100 Hz, 2 channels, 16 bits (16 valid), "
            "format tag 0x0001; accepted are 48000 Hz, 1 to 8 channels, 16, 20 or 24 bits, PCM (format tag "
            "0x0001, or 0xFFFE with the PCM sub-format)"},
        BadCase{"Wav96k24Bit",
                test::kPresetXdcamHd,
                {"mpeg2/422p_hl_720p50.m2v", "@96k.wav"},
                1,
                "M443:Input 2 (",
                false,
                "), a WAV file, cannot be read as AES3 audio: 96000 Hz, 2 channels, 24 bits (24 valid), "
                "format tag 0xFFFE (sub-format 0x0001); accepted are 48000 Hz, 1 to 8 channels, 16, 20 or 24 "
                "bits, PCM (format tag "
                "0x0001, or 0xFFFE with the PCM sub-format)"},
        BadCase{"WavFloat",
                test::kPresetXdcamHd,
                {"mpeg2/422p_hl_720p50.m2v", "@float.wav"},
                1,
                "M443:Input 2 (",
                false,
                "), a WAV file, cannot be read as AES3 audio: 48000 Hz, 1 channel, 32 bits (32 valid), "
                "format tag 0xFFFE (sub-format 0x0003); accepted are 48000 Hz, 1 to 8 channels, 16, 20 or 24 "
                "bits, PCM (format tag "
                "0x0001, or 0xFFFE with the PCM sub-format)"},
        // The one wrong field is named: the other figures are all accepted.
        BadCase{
            "WavBlockAlign",
            test::kPresetXdcamHd,
            {"mpeg2/422p_hl_720p50.m2v", "@align.wav"},
            1,
            "M443:Input 2 (",
            false,
            "), a WAV file, cannot be read as AES3 audio: 48000 Hz, 2 channels, 16 bits (16 valid), "
            "format tag 0x0001, block align 3 bytes where these figures take 4; accepted are 48000 Hz, 1 to "
            "8 channels, 16, 20 or 24 bits, PCM (format tag 0x0001, or 0xFFFE with the PCM sub-format)"},
        BadCase{"NotAWav",
                test::kPresetXdcamHd,
                {"mpeg2/422p_hl_720p50.m2v", "@garbage.wav"},
                1,
                "M443:Input 2 (",
                false,
                "), a WAV file, cannot be read as AES3 audio: not a RIFF WAVE file with a format chunk "
                "before its data; accepted are 48000 Hz, 1 to 8 channels, 16, 20 or 24 bits, PCM (format tag "
                "0x0001, or 0xFFFE with the PCM sub-format)"},
        BadCase{"UnsupportedRate", test::kPresetXdcamHd, {"@12fps.m2v"}, 1, "M436:", false},
        BadCase{"MPEG2InP2", test::kPresetP2, {"mpeg2/422p_hl_720p50.m2v"}, 1, "M435:", false},
        // Refused before anything is written, saying what the stream is and what is taken.
        BadCase{
            "StandardDefinitionInXdcamHd",
            test::kPresetXdcamHd,
            {"@sd.m2v", "wav/plain_16bit_2ch.wav"},
            1,
            "M435:Input 1 (",
            false,
            "sd.m2v) holds MPEG-2 Main profile at Main level, 720x576 4:2:0, progressive, 25.00 frames per "
            "second; XDCAM HD takes MPEG-2 4:2:2 or Main profile at High level, 1920x1080 interlaced at "
            "29.97 "
            "or 25 frames per second or 1280x720 progressive at 59.94 or 50"},
        BadCase{"Progressive1080InXdcamHd",
                test::kPresetXdcamHd,
                {"@1080p25.m2v"},
                1,
                "M435:Input 1 (",
                false,
                "1080p25.m2v) holds MPEG-2 4:2:2 profile at High level, 1920x1080 4:2:2, progressive, 25.00 "
                "frames per second; XDCAM HD takes MPEG-2 4:2:2 or Main profile at High level, 1920x1080 "
                "interlaced at 29.97 or 25 frames per second or 1280x720 progressive at 59.94 or 50"},
        BadCase{
            "TextBesideWav",
            test::kPresetXdcamHd,
            {"@text.txt", "wav/plain_16bit_2ch.wav"},
            1,
            "M434:Input 1 (",
            false,
            "text.txt) cannot be multiplexed: it holds text beginning \"Lorem ipsum dolor sit am\" and no "
            "DV frame, MPEG-2 sequence header or AES3 header in its 27 bytes"},
        // Shorter than the rate probe, yet its rate is read: the stream itself is then refused,
        // saying what it holds.
        BadCase{"SequenceHeaderOnlyBesideWav",
                test::kPresetXdcamHd,
                {"@sequence_header_only.m2v", "wav/plain_16bit_2ch.wav"},
                1,
                "M434:Input 1 (",
                false,
                "sequence_header_only.m2v) cannot be multiplexed: it holds an MPEG-2 sequence header but no "
                "picture in its 30 bytes"},
        BadCase{"SequenceHeaderOnly",
                test::kPresetXdcamHd,
                {"@sequence_header_only.m2v"},
                1,
                "M434:Input 1 (",
                false,
                "sequence_header_only.m2v) cannot be multiplexed: it holds an MPEG-2 sequence header but no "
                "picture in its 30 bytes"},
        // Pictures that no sequence header goes before are said to be there.
        BadCase{
            "PicturesWithoutTheirSequenceHeader",
            test::kPresetXdcamHd,
            {"@cut_picture_after_header.m2v"},
            1,
            "M434:Input 1 (",
            false,
            "cut_picture_after_header.m2v) cannot be multiplexed: it holds an MPEG-2 sequence header at "
            "byte 0 that no picture header follows, and pictures from byte 1030 with no sequence header of "
            "their own, in its 200000 bytes"},
        BadCase{"DVInXdcamHd", test::kPresetXdcamHd, {"dv/dv50_pal_4x3.dv"}, 1, "M435:", false},
        // More than the profile carries: refused before any file is begun, saying what it takes.
        BadCase{
            "SecondVideoInXdcamHd",
            test::kPresetXdcamHd,
            {"mpeg2/422p_hl_1080i25.m2v", "mpeg2/422p_hl_1080i25.m2v"},
            1,
            "M435:Input 2 (",
            false,
            "422p_hl_1080i25.m2v) holds a second video stream; XDCAM HD takes one MPEG-2 video stream and "
            "at most 8 sound channels"},
        BadCase{
            "NineChannelsInXdcamHd",
            test::kPresetXdcamHd,
            {"mpeg2/422p_hl_1080i25.m2v", "wav/plain_16bit_8ch.wav", "wav/plain_16bit_2ch.wav"},
            1,
            "M435:Input 3 (",
            false,
            "plain_16bit_2ch.wav) holds sound channel 9 of the job; XDCAM HD takes one MPEG-2 video stream "
            "and at most 8 sound channels"},
        // The stream is looked for in its first 2 MiB: a frame beyond them is not found.
        BadCase{
            "BytesPastTheSearchBeforeDV",
            test::kPresetP2,
            {"@bytes_past_the_search.dv"},
            1,
            "M434:Input 1 (",
            false,
            "bytes_past_the_search.dv) cannot be multiplexed: it holds bytes beginning 00 01 02 03 04 05 06 "
            "07 and no DV frame, MPEG-2 sequence header or AES3 header in its first 2097152 bytes"},
        BadCase{
            "BytesPastTheSearchBesideWav",
            test::kPresetP2,
            {"@bytes_past_the_search.dv", "wav/plain_16bit_1ch.wav"},
            2,
            "M434:Input 1 (",
            false,
            "bytes_past_the_search.dv) cannot be multiplexed: it holds bytes beginning 00 01 02 03 04 05 06 "
            "07 and no DV frame, MPEG-2 sequence header or AES3 header in its first 2097152 bytes"},
        BadCase{"TooFewP2Outputs",
                test::kPresetP2,
                {"dv/dv50_pal_4x3.dv", "wav/plain_16bit_2ch.wav"},
                2,
                "M411:",
                false}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// A stream that ends where a picture begins holds only whole pictures.
TEST(XdcamStreamCut, AtAPictureBoundaryIsMuxedWhole) {
  const std::string dir = test::scratch_dir();
  Bytes m2v = test::read_file(test::corpus_path("mpeg2/422p_hl_1080i25.m2v"));
  const Bytes picture_start_code{0, 0, 1, 0};
  const auto last_picture =
      std::find_end(m2v.begin(), m2v.end(), picture_start_code.begin(), picture_start_code.end());
  ASSERT_NE(last_picture, m2v.end());
  m2v.erase(last_picture, m2v.end());
  const std::string input = dir + "/whole_pictures.m2v";
  test::write_file(input, m2v);
  const std::string out = dir + "/clip.mxf";
  const test::JobResult job = test::run_pull_job(test::kPresetXdcamHd, {input}, {out});
  ASSERT_EQ(job.result, 0) << ::testing::PrintToString(job.errors);
  EXPECT_TRUE(job.errors.empty());
  EXPECT_TRUE(expect_clean_files({out}, "OP-1a") == m2v);
}

// A stream cut inside the header of a picture keeps the whole pictures in
// front of it that show in display order: the job still reports the cut,
// and the file holds the stream's bytes up to a picture's end (not the
// sequence and group headers of the cut one), which decode to the stream's
// first pictures.
TEST(XdcamStreamCut, InsideAPictureHeaderKeepsThePicturesBefore) {
  const std::string dir = test::scratch_dir();
  Bytes m2v = test::read_file(test::corpus_path("mpeg2/422p_hl_1080i25.m2v"));
  const Bytes picture_start_code{0, 0, 1, 0};
  const auto last_picture =
      std::find_end(m2v.begin(), m2v.end(), picture_start_code.begin(), picture_start_code.end());
  ASSERT_NE(last_picture, m2v.end());
  const auto cut = static_cast<size_t>(last_picture - m2v.begin());
  m2v.erase(last_picture + 6, m2v.end());
  const std::string input = dir + "/cut_header.m2v";
  test::write_file(input, m2v);
  const std::string out = dir + "/clip.mxf";
  const test::JobResult job = test::run_pull_job(test::kPresetXdcamHd, {input}, {out});
  EXPECT_EQ(job.result, 1);
  ASSERT_EQ(job.errors.size(), 1u) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.errors[0].rfind("M441:Input 1 (" + input + ") ends inside a frame", 0), 0u) << job.errors[0];
  EXPECT_LT(expect_clean_files({out}, "OP-1a").size(), cut);
  EXPECT_GT(test::expect_file_bytes_true(out, {input, "", -1}).pictures, 0);
}

// ---- Bytes after the last picture ----

// What follows the last whole picture of an MPEG-2 stream is stored in it
// only when it belongs to it (a sequence end and zero stuffing); anything
// else is left out with a warning giving where it begins and its length.
enum class Trailer { kDVFrames, kCutSequenceHeader, kSequenceEndAndStuffing, kSequenceEndAndText };

struct TrailerCase {
  const char* name;
  Trailer trailer;
  size_t kept;  // bytes of the trailer that belong to the last picture
  bool push;
};

class BytesAfterTheLastPicture : public ::testing::TestWithParam<TrailerCase> {};

Bytes trailer_bytes(Trailer trailer) {
  switch (trailer) {
    case Trailer::kDVFrames:
      return test::read_file(test::corpus_path("dv/dv25_pal_411_4x3.dv"));
    case Trailer::kCutSequenceHeader:
      return {0x00, 0x00, 0x01, 0xB3, 0x78, 0x04};
    case Trailer::kSequenceEndAndStuffing:
      return {0x00, 0x00, 0x01, 0xB7, 0x00, 0x00, 0x00, 0x00};
    case Trailer::kSequenceEndAndText:
      return {0x00, 0x00, 0x01, 0xB7, 0x00, 'e', 'n', 'd', 0x00, 0x00, 0x01, 0xB3};
  }
  return {};
}

TEST_P(BytesAfterTheLastPicture, AreLeftOutWithAWarningUnlessTheyBelong) {
  const TrailerCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  const Bytes m2v = test::read_file(test::corpus_path("mpeg2/422p_hl_1080i25.m2v"));
  const Bytes trailer = trailer_bytes(c.trailer);
  Bytes trailed = m2v;
  trailed.insert(trailed.end(), trailer.begin(), trailer.end());
  const std::string input = dir + "/trailed.m2v";
  test::write_file(input, trailed);
  const std::string out = dir + "/clip.mxf";
  const test::JobResult job =
      c.push ? test::run_push_job(test::kPresetXdcamHd, {input}, {out}, 3, [] { return 65536u; })
             : test::run_pull_job(test::kPresetXdcamHd, {input}, {out});
  ASSERT_EQ(job.result, 0) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.done_result, 0);
  EXPECT_EQ(job.errors, std::vector<std::string>{});
  const size_t left_out = trailer.size() - c.kept;
  std::vector<std::string> warnings;
  if (left_out != 0) {
    const std::string name = c.push ? "Pushed input 1" : "Input 1 (" + input + ")";
    warnings.push_back(test::trailing_bytes_warning(name, left_out, m2v.size() + c.kept));
  }
  EXPECT_EQ(job.warnings, warnings);
  const Bytes essence = expect_clean_files({out}, "OP-1a");
  trailed.resize(trailed.size() - left_out);
  EXPECT_TRUE(essence == trailed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BytesAfterTheLastPicture,
    ::testing::Values(TrailerCase{"DVFrames", Trailer::kDVFrames, 0, false},
                      TrailerCase{"DVFramesPushed", Trailer::kDVFrames, 0, true},
                      TrailerCase{"CutSequenceHeader", Trailer::kCutSequenceHeader, 0, false},
                      TrailerCase{"CutSequenceHeaderPushed", Trailer::kCutSequenceHeader, 0, true},
                      TrailerCase{"SequenceEndAndStuffing", Trailer::kSequenceEndAndStuffing, 8, false},
                      TrailerCase{"SequenceEndAndText", Trailer::kSequenceEndAndText, 5, false}),
    [](const ::testing::TestParamInfo<TrailerCase>& info) { return std::string(info.param.name); });

// ---- A flipped bit in zero stuffing ----

// A constant-rate stream pads its pictures with zeros; a flipped bit there
// makes a start code of a picture with no valid header, one more the start
// code of a slice of the wrong row. Neither is a picture cut short: every
// picture is written.
struct FlipCase {
  const char* name;
  uint8_t code;  // of the start code the flips make
};

class FlippedStuffing : public ::testing::TestWithParam<FlipCase> {};

// The stuffing runs of at least 16 zero bytes: (start, length).
std::vector<std::pair<size_t, size_t>> zero_runs(const Bytes& bytes) {
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = at;
    while (end < bytes.size() && bytes[end] == 0) ++end;
    if (end - at >= 16) runs.emplace_back(at, end - at);
    at = end + 1;
  }
  return runs;
}

TEST_P(FlippedStuffing, KeepsEveryPicture) {
  const FlipCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  const std::string made = dir + "/cbr.m2v";
  output_of(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=50 -frames:v 40 -c:v "
      "mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -b:v 50M -minrate 50M -maxrate 50M "
      "-bufsize 9000000 -g 12 -bf 2 -f mpeg2video " +
      quoted(made));
  Bytes m2v = test::read_file(made);
  const auto runs = zero_runs(m2v);
  ASSERT_FALSE(runs.empty());
  // The stuffing after the last picture.
  const auto [start, length] = runs.back();
  m2v[start + length / 2] = 0x01;
  m2v[start + length / 2 + 1] = c.code;
  const std::string input = dir + "/flipped.m2v";
  test::write_file(input, m2v);
  const std::string out = dir + "/clip.mxf";
  const test::JobResult job = test::run_pull_job(test::kPresetXdcamHd, {input}, {out});
  ASSERT_EQ(job.result, 0) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.errors, std::vector<std::string>{});
  EXPECT_EQ(job.warnings, std::vector<std::string>{});
  EXPECT_TRUE(expect_clean_files({out}, "OP-1a") == m2v);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlippedStuffing,
                         ::testing::Values(FlipCase{"PictureCode", 0x00}, FlipCase{"SliceCode", 0x04}),
                         [](const ::testing::TestParamInfo<FlipCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Video cut inside a frame ----

// A recording ended by power loss: the job fails with M441, yet every file
// it leaves is complete and holds every whole frame, pulled or pushed.
struct CutCase {
  const char* name;
  int preset;
  const char* video;
  const char* wav;
  size_t bytes_cut;  // from the end
  int outputs;
  uint8_t frame_rate_code;
  bool push;
};

class CutVideo : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutVideo, LeavesCompleteFilesWithEveryWholeFrame) {
  const CutCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  Bytes video = test::read_file(test::corpus_path(c.video));
  ASSERT_GT(video.size(), c.bytes_cut);
  video.resize(video.size() - c.bytes_cut);
  const std::string input = dir + "/cut" + (c.preset == test::kPresetP2 ? ".dv" : ".m2v");
  test::write_file(input, video);
  const std::vector<std::string> inputs{input, test::corpus_path(c.wav)};
  std::vector<std::string> outputs;
  for (int k = 0; k < c.outputs; ++k) outputs.push_back(dir + "/out" + std::to_string(k) + ".mxf");
  const test::JobResult job =
      c.push ? test::run_push_job(c.preset, inputs, outputs, c.frame_rate_code, [] { return 100000u; })
             : test::run_pull_job(c.preset, inputs, outputs);
  EXPECT_EQ(c.push ? job.done_result : job.result, 1);
  ASSERT_EQ(job.errors.size(), 1u) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.errors[0].rfind("M441:", 0), 0u) << job.errors[0];
  const Bytes essence = expect_clean_files(outputs, c.preset == test::kPresetP2 ? "OP-Atom" : "OP-1a");
  ASSERT_LE(essence.size(), video.size());
  EXPECT_TRUE(std::equal(essence.begin(), essence.end(), video.begin()));
  if (c.preset == test::kPresetP2) {
    constexpr size_t kFrameBytes = 288000;  // DV50, 625/50
    EXPECT_EQ(essence.size(), video.size() / kFrameBytes * kFrameBytes);
  } else {
    // What was left out holds the picture that was cut and, where its
    // anchor's run of B pictures is not whole, the rest of that run (an
    // anchor and its 2 B pictures at most), so the pictures kept show in
    // display order.
    const Bytes picture_start{0, 0, 1, 0};
    size_t pictures_left_out = 0;
    for (auto at = video.begin() + static_cast<std::ptrdiff_t>(essence.size());
         (at = std::search(at, video.end(), picture_start.begin(), picture_start.end())) != video.end(); ++at)
      ++pictures_left_out;
    EXPECT_GE(pictures_left_out, 1u);
    EXPECT_LE(pictures_left_out, 3u);
  }
  for (size_t k = 0; k < outputs.size(); ++k) {
    const bool picture = k == 0;
    const int channel = c.preset == test::kPresetP2 ? static_cast<int>(k) - 1 : -1;
    test::expect_file_bytes_true(
        outputs[k], {picture ? input : "", picture && c.preset == test::kPresetP2 ? "" : inputs[1], channel});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutVideo,
    ::testing::Values(CutCase{"P2Pull", test::kPresetP2, "dv/dv50_pal_4x3.dv", "wav/plain_16bit_2ch.wav",
                              152000, 3, 3, false},
                      CutCase{"P2Push", test::kPresetP2, "dv/dv50_pal_4x3.dv", "wav/plain_16bit_2ch.wav",
                              152000, 3, 3, true},
                      CutCase{"XdcamPull", test::kPresetXdcamHd, "mpeg2/422p_hl_1080i25.m2v",
                              "wav/plain_24bit_2ch.wav", 1000, 1, 3, false},
                      CutCase{"XdcamPush", test::kPresetXdcamHd, "mpeg2/422p_hl_1080i25.m2v",
                              "wav/plain_24bit_2ch.wav", 1000, 1, 3, true}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// Two MPEG-2 streams joined: pictures of another size, rate, chroma format
// or scan would be written under the first ones' description, so the job
// ends where the second sequence begins, with every picture before it. A
// join of one format is one stream.
struct JoinCase {
  const char* name;
  const char* first;
  const char* second;
  bool push;
};

class JoinedMPEG2 : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinedMPEG2, EndsWhereThePictureFormatChanges) {
  const JoinCase& c = GetParam();
  const std::string dir = test::scratch_dir();
  const Bytes first = test::read_file(test::corpus_path(c.first));
  const Bytes second = test::read_file(test::corpus_path(c.second));
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  const std::string input = dir + "/joined.m2v";
  test::write_file(input, joined);
  const std::string out = dir + "/out.mxf";
  const test::JobResult job =
      c.push ? test::run_push_job(test::kPresetXdcamHd, {input}, {out}, 3, [] { return 100000u; })
             : test::run_pull_job(test::kPresetXdcamHd, {input}, {out});
  const bool changes = std::string(c.first) != c.second;
  EXPECT_EQ(c.push ? job.done_result : job.result, changes ? 1 : 0);
  if (changes) {
    ASSERT_EQ(job.errors.size(), 1u) << ::testing::PrintToString(job.errors);
    EXPECT_EQ(job.errors[0].rfind("M444:", 0), 0u) << job.errors[0];
  } else {
    EXPECT_EQ(job.errors, std::vector<std::string>{});
  }
  EXPECT_TRUE(expect_clean_files({out}, "OP-1a") == (changes ? first : joined));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinedMPEG2,
    ::testing::Values(
        JoinCase{"SameFormat", "mpeg2/422p_hl_1080i25.m2v", "mpeg2/422p_hl_1080i25.m2v", false},
        JoinCase{"ChromaFormat", "mpeg2/422p_hl_1080i25.m2v", "mpeg2/mp_hl_1080i25.m2v", false},
        JoinCase{"FrameRate", "mpeg2/422p_hl_1080i25.m2v", "mpeg2/422p_hl_1080i2997.m2v", false},
        JoinCase{"SizeAndScan", "mpeg2/422p_hl_720p50.m2v", "mpeg2/422p_hl_1080i25.m2v", false},
        JoinCase{"ChromaFormatPushed", "mpeg2/422p_hl_1080i25.m2v", "mpeg2/mp_hl_1080i25.m2v", true}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

// The pictures before a format change are all written whatever the other
// inputs: one second of sound beside 34 pictures is completed with silence.
TEST(JoinedMPEG2WithSound, WritesEveryPictureBeforeTheChange) {
  const std::string dir = test::scratch_dir();
  test::FfmpegBatch make;
  const std::string made = add_1080i25(make, dir, 34);
  make.run();
  const Bytes first = test::read_file(made);
  Bytes joined = first;
  const Bytes second = test::read_file(test::corpus_path("mpeg2/422p_hl_720p50.m2v"));
  joined.insert(joined.end(), second.begin(), second.end());
  const std::string input = dir + "/joined.m2v";
  test::write_file(input, joined);
  const std::string wav = test::corpus_path("wav/plain_16bit_2ch.wav");
  const std::string out = dir + "/out.mxf";
  const test::JobResult job = test::run_pull_job(test::kPresetXdcamHd, {input, wav}, {out});
  EXPECT_EQ(job.result, 1);
  ASSERT_EQ(job.errors.size(), 1u) << ::testing::PrintToString(job.errors);
  EXPECT_EQ(job.errors[0].rfind("M444:Input 1 (" + input + ") changes its picture format", 0), 0u)
      << job.errors[0];
  EXPECT_EQ(job.warnings, std::vector<std::string>{"M450:Input 2 (" + wav +
                                                   ") ends before the picture: its sound was completed with "
                                                   "0.360 s of silence (17280 samples)"});
  test::FfmpegBatch ffmpeg;
  const Op1aReadBack back = read_back_op1a(ffmpeg, out, wav, 2, 2, dir);
  EXPECT_TRUE(back.video == first);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(back.sound[k].size(), 34u * 1920 * 2);
    expect_channel(back.sound[k], back.wav[k], back.sound[k].size());
  }
}

// A host that stops a job half way keeps complete files of what was multiplexed.
TEST(StoppedJob, LeavesCompleteFilesOfTheFramesSoFar) {
  const struct {
    int preset;
    const char* video;
    int outputs;
  } cases[] = {{test::kPresetP2, "dv/dv25_pal_420_4x3.dv", 2},
               {test::kPresetXdcamHd, "mpeg2/422p_hl_720p50.m2v", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video);
    const std::string dir = test::scratch_dir();
    const std::string video = test::corpus_path(c.video);
    std::vector<std::string> outputs;
    for (int k = 0; k < c.outputs; ++k) outputs.push_back(dir + "/out" + std::to_string(k) + ".mxf");
    const test::JobResult job =
        test::run_pull_job(c.preset, {video, test::corpus_path("wav/plain_16bit_1ch.wav")}, outputs, 12);
    EXPECT_EQ(job.result, 1);
    const Bytes essence = expect_clean_files(outputs, c.preset == test::kPresetP2 ? "OP-Atom" : "OP-1a");
    const Bytes input = test::read_file(video);
    EXPECT_FALSE(essence.empty());
    EXPECT_LT(essence.size(), input.size());
    EXPECT_TRUE(std::equal(essence.begin(), essence.end(), input.begin()));
  }
}

// A host that frees the handle without mxfMuxDone gets what an aborted job
// leaves: complete files of what was multiplexed, finished job or stopped
// one, and no file for an output that was never written.
TEST(FreedJob, LeavesCompleteFilesOrNone) {
  const std::string video = test::corpus_path("dv/dv25_pal_420_4x3.dv");
  const std::string wav = test::corpus_path("wav/plain_16bit_1ch.wav");
  for (const int stop_at_yield : {-1, 12}) {
    SCOPED_TRACE(stop_at_yield);
    const std::string dir = test::scratch_dir();
    const std::vector<std::string> outputs{dir + "/v.mxf", dir + "/a.mxf"};
    const test::JobResult job =
        test::run_pull_job(test::kPresetP2, {video, wav}, outputs, stop_at_yield, false);
    EXPECT_EQ(job.result, stop_at_yield < 0 ? 0 : 1);
    const Bytes essence = expect_clean_files(outputs, "OP-Atom");
    const Bytes input = test::read_file(video);
    EXPECT_FALSE(essence.empty());
    EXPECT_TRUE(std::equal(essence.begin(), essence.end(), input.begin()));
    if (stop_at_yield < 0) {
      EXPECT_EQ(essence.size(), input.size());
    }
  }

  // Outputs of a job that never ran.
  const std::string dir = test::scratch_dir();
  mxf_m_settings settings;
  mxfMuxDefaults(&settings, test::kPresetP2);
  mxf_mux_handle* handle = mxfMuxNew(nullptr, &settings);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(mxfMuxAddInputFile(handle, 0, video.c_str()), 0);
  ASSERT_EQ(mxfMuxAddOutputFile(handle, 0, (dir + "/never.mxf").c_str()), 0);
  mxfMuxFree(handle);
  EXPECT_FALSE(std::filesystem::exists(dir + "/never.mxf"));
}

// ---- DV frames that change type part way ----

// A DV input is cut at its first frame's size and described by its first
// frame: at the first frame of another kind, DIF system or size (or no DV
// frame at all) the job stops with M444, and the file it leaves is complete
// and holds exactly the frames before it, whichever way the input is read.
enum class DVFeed {
  kSpans,       // a file the library opens: frames stay in it, copied by the kernel
  kBlocks,      // a named pipe the library opens: frames are read whole into blocks
  kHostStream,  // the host's own stream, pulled in pieces
  kPushed,      // pushed by the host in pieces that straddle frames
};

struct DVTypeCase {
  const char* name;
  std::vector<std::string> parts;  // corpus DV files, or @made pieces, put one after the other
  uint32_t changed_at;             // the first frame of another type, counted from 1; 0 for none
};

Bytes dv_part(const std::string& name) {
  // One 525/60 DVCPRO25 frame: pushed in 65000-byte pieces, the bytes the
  // stream is recognised from reach into the second frame.
  if (name == "@one_ntsc_frame") {
    Bytes frame = test::read_file(test::corpus_path("dv/dv25_ntsc_411_4x3.dv"));
    frame.resize(120000);
    return frame;
  }
  if (name == "@damaged_packs") {
    // A tape dropout in the third frame's source control pack.
    Bytes dv = test::read_file(test::corpus_path("dv/dv25_pal_420_4x3.dv"));
    std::fill_n(dv.begin() + 2 * 144000 + 453, 5, uint8_t{0xFF});
    return dv;
  }
  return test::read_file(test::corpus_path(name));
}

test::JobResult run_job_from_host_stream(const std::string& input, const std::string& output,
                                         int preset = test::kPresetP2) {
  test::host_log() = {};
  mxf_m_settings settings;
  mxfMuxDefaults(&settings, preset);
  mxf_mux_handle* handle = mxfMuxNew(test::host_lookup, &settings);
  bufstream* stream = file_bufstream_open_read(input.c_str(), 0x40000, nullptr);
  test::JobResult job;
  if (handle == nullptr || stream == nullptr) {
    ADD_FAILURE() << "no handle or no input stream";
  } else {
    job.result = mxfMuxAddInputFileBS(handle, 0, stream);
    if (job.result == 0) job.result = mxfMuxAddOutputFile(handle, 0, output.c_str());
    if (job.result == 0) job.result = mxfMux(handle);
    job.done_result = mxfMuxDone(handle, 0);
  }
  mxfMuxFree(handle);
  bufstream_close(&stream, 0);
  job.errors = test::host_log().errors;
  job.warnings = test::host_log().warnings;
  job.progress_messages = test::host_log().progress.size();
  return job;
}

void PrintTo(const DVTypeCase& c, std::ostream* os) {
  *os << c.name;
}

using DVTypeParam = std::tuple<DVTypeCase, DVFeed>;

std::string dv_type_case_name(const ::testing::TestParamInfo<DVTypeParam>& info) {
  static const char* const feeds[] = {"Spans", "Blocks", "HostStream", "Pushed"};
  return std::string(std::get<0>(info.param).name) + feeds[static_cast<int>(std::get<1>(info.param))];
}

// A P2 job over the DV input (written to dir first), read the given way,
// into dir/video.mxf.
test::JobResult run_dv_job(DVFeed feed, const Bytes& input, const std::string& dir) {
  const std::string file = dir + "/input.dv";
  test::write_file(file, input);
  const std::string output = dir + "/video.mxf";
  switch (feed) {
    case DVFeed::kSpans:
      return test::run_pull_job(test::kPresetP2, {file}, {output});
    case DVFeed::kBlocks:
      return test::run_pipe_pull_job(test::kPresetP2, dir + "/in.pipe", input, {}, {output});
    case DVFeed::kHostStream:
      return run_job_from_host_stream(file, output);
    case DVFeed::kPushed:
      break;
  }
  return test::run_push_job(test::kPresetP2, {file}, {output}, 3, [] { return 65000u; });
}

// How the job's messages name the one input of run_dv_job.
std::string dv_input_name(DVFeed feed, const std::string& dir) {
  const std::string names[] = {"Input 1 (" + dir + "/input.dv)", "Input 1 (" + dir + "/in.pipe)", "Input 1",
                               "Pushed input 1"};
  return names[static_cast<int>(feed)];
}

class DVTypeChange : public ::testing::TestWithParam<DVTypeParam> {};

TEST_P(DVTypeChange, StopsAtTheFirstFrameOfAnotherTypeKeepingThoseBefore) {
  const auto& [c, feed] = GetParam();
  const std::string dir = test::scratch_dir();
  Bytes input;
  for (const std::string& part : c.parts) {
    const Bytes bytes = dv_part(part);
    input.insert(input.end(), bytes.begin(), bytes.end());
  }
  const test::JobResult job = run_dv_job(feed, input, dir);
  const std::string output = dir + "/video.mxf";

  const Bytes essence = expect_clean_files({output}, "OP-Atom");
  if (c.changed_at == 0) {
    EXPECT_EQ(job.result, 0);
    EXPECT_EQ(job.done_result, 0);
    EXPECT_TRUE(job.errors.empty()) << ::testing::PrintToString(job.errors);
    EXPECT_TRUE(essence == input);
    return;
  }
  EXPECT_EQ(feed == DVFeed::kPushed ? job.done_result : job.result, 1);
  const std::string input_name = dv_input_name(feed, dir);
  EXPECT_EQ(job.errors,
            std::vector<std::string>{"M444:" + input_name + " changes its picture format at frame " +
                                     std::to_string(c.changed_at) + "; the frames before it were written"});
  // Every frame before the change, nothing from it on.
  EXPECT_TRUE(essence == dv_part(c.parts[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DVTypeChange,
    ::testing::Combine(
        ::testing::Values(
            // Aspect ratio and DCT mode are no frame type: such a file is muxed whole.
            DVTypeCase{"AspectAndDctModeOnly",
                       {"dv/dv25_pal_420_4x3.dv", "dv/dv25_pal_420_16x9.dv", "dv/dv25_pal_420_il.dv"},
                       0},
            DVTypeCase{"DV25To50", {"dv/dv25_pal_420_4x3.dv", "dv/dv50_pal_4x3.dv"}, 5},
            DVTypeCase{"DV50To25", {"dv/dv50_pal_4x3.dv", "dv/dv25_pal_420_4x3.dv"}, 5},
            DVTypeCase{"DV50System625To525", {"dv/dv50_pal_4x3.dv", "dv/dv50_ntsc_4x3.dv"}, 5},
            DVTypeCase{"DVCPRO25System525To625", {"dv/dv25_ntsc_411_4x3.dv", "dv/dv25_pal_411_4x3.dv"}, 6},
            DVTypeCase{"AtTheSecondFrame", {"@one_ntsc_frame", "dv/dv25_pal_411_4x3.dv"}, 2},
            // A whole last frame of another system, smaller than the stream's frames.
            DVTypeCase{"AtTheLastFrame", {"dv/dv25_pal_411_4x3.dv", "@one_ntsc_frame"}, 5},
            // Same frame size, another kind: IEC DV25 4:2:0 then DVCPRO25 4:1:1, DV50 then HD 720p.
            DVTypeCase{"SameSizeDV25ToDVCPRO25", {"dv/dv25_pal_420_4x3.dv", "dv/dv25_pal_411_4x3.dv"}, 5},
            DVTypeCase{"SameSizeDV50ToHD720p", {"dv/dv50_pal_4x3.dv", "dv/dvhd_720p50.dv"}, 5},
            DVTypeCase{"DV25ToHD1080i", {"dv/dv25_pal_420_4x3.dv", "dv/dvhd_1080i50.dv"}, 5},
            DVTypeCase{"AndBackAgain",
                       {"dv/dv25_pal_420_4x3.dv", "dv/dv50_pal_4x3.dv", "dv/dv25_pal_420_4x3.dv"},
                       5},
            // Unreadable packs in a frame of the stream's system are carried as they are.
            DVTypeCase{"DamagedPacks", {"@damaged_packs"}, 0}),
        ::testing::Values(DVFeed::kSpans, DVFeed::kBlocks, DVFeed::kHostStream, DVFeed::kPushed)),
    dv_type_case_name);

// ---- DV layouts ----

// Frames of the codec's own DVCPRO HD output: a moving picture, 720-line
// ones alternately the first and second of a pair, written over bytes that
// are no DV so that the segments it leaves unwritten hold no DIF ids.
Bytes codec_frames(uint32_t width, uint32_t height, bool fifty_hz, int count) {
  constexpr uint32_t kLargestFrame = 576000;
  Bytes frames;
  std::vector<uint8_t> picture(size_t{width} * height * 2);
  Bytes frame(kLargestFrame);
  for (int n = 0; n < count; ++n) {
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width * 2; ++x)
        picture[size_t{y} * width * 2 + x] =
            static_cast<uint8_t>((x & 1) != 0 ? 16 + (x / 2 + y + 9 * n) % 220 : 128 + (y / 8 + n) % 64);
    }
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);
    uint32_t flags = kDVFlagEncodeHD | kDVFlagSingleThread | (fifty_hz ? kDVFlagEncodeHD50Hz : 0);
    if (height == 720 && n % 2 == 1) flags |= kDVFlagEncodeSecondFrame;
    const int32_t size = CompressBuffer_DV(picture.data(), static_cast<int32_t>(width * 2), frame.data(), 0,
                                           width, height, 0, flags, kDVFourCC_UYVY);
    EXPECT_GT(size, 0) << width << "x" << height;
    if (size <= 0) return {};
    frames.insert(frames.end(), frame.begin(), frame.begin() + size);
  }
  return frames;
}

// FFmpeg's DVCPRO HD 720-line stream: one encoder thread writes the pair layout.
Bytes ffmpeg_hd720_frames(const char* rate, int count) {
  const std::string file = test::scratch_dir() + "/hd720.dv";
  output_of("ffmpeg -nostdin -v error -y -threads 1 -f lavfi -i testsrc2=s=960x720:r=" + std::string(rate) +
            " -frames:v " + std::to_string(count) +
            " -pix_fmt yuv422p -c:v dvvideo -threads 1 -fflags +bitexact -f dv " + quoted(file));
  return test::read_file(file);
}

struct DVLayoutCase {
  const char* name;
  Bytes (*make)();
  uint32_t frame_size;
  int frames;
};

void PrintTo(const DVLayoutCase& c, std::ostream* os) {
  *os << c.name;
}

// Made once per process for each case.
const Bytes& layout_frames(const DVLayoutCase& c) {
  static std::map<std::string, Bytes> made;
  auto it = made.find(c.name);
  if (it == made.end()) it = made.emplace(c.name, c.make()).first;
  return it->second;
}

const DVLayoutCase kDVLayouts[] = {
    {"FFmpeg720Lines50Hz", [] { return ffmpeg_hd720_frames("50", 25); }, 288000, 25},
    {"FFmpeg720Lines5994Hz", [] { return ffmpeg_hd720_frames("60000/1001", 20); }, 240000, 20},
    {"Codec720Lines50HzWidth960", [] { return codec_frames(960, 720, true, 6); }, 288000, 6},
    {"Codec720Lines50HzWidth1280", [] { return codec_frames(1280, 720, true, 6); }, 288000, 6},
    {"Codec720Lines5994HzWidth960", [] { return codec_frames(960, 720, false, 6); }, 240000, 6},
    {"Codec720Lines5994HzWidth1280", [] { return codec_frames(1280, 720, false, 6); }, 240000, 6},
    {"Codec1080Lines25HzWidth1920", [] { return codec_frames(1920, 1080, true, 4); }, 576000, 4},
    {"Codec1080Lines25HzWidth1440", [] { return codec_frames(1440, 1080, true, 4); }, 576000, 4},
    {"Codec1080Lines2997HzWidth1920", [] { return codec_frames(1920, 1080, false, 4); }, 480000, 4},
    {"Codec1080Lines2997HzWidth1280", [] { return codec_frames(1280, 1080, false, 4); }, 480000, 4},
};

using DVLayoutParam = std::tuple<DVLayoutCase, DVFeed>;

std::string dv_layout_case_name(const ::testing::TestParamInfo<DVLayoutParam>& info) {
  static const char* const feeds[] = {"Spans", "Blocks", "HostStream", "Pushed"};
  return std::string(std::get<0>(info.param).name) + feeds[static_cast<int>(std::get<1>(info.param))];
}

// The 720-line pair layout (the second frame of each pair in DIF channels
// 2 and 3) and segments that carry no picture left unwritten are no damage:
// every frame is kept byte for byte, with no warning, however it is read.
class DVLayouts : public ::testing::TestWithParam<DVLayoutParam> {};

TEST_P(DVLayouts, EveryFrameIsKeptByteForByte) {
  const auto& [c, feed] = GetParam();
  const Bytes& input = layout_frames(c);
  ASSERT_EQ(input.size(), size_t{c.frame_size} * static_cast<size_t>(c.frames));
  const std::string dir = test::scratch_dir();
  const test::JobResult job = run_dv_job(feed, input, dir);
  EXPECT_EQ(job.result, 0);
  EXPECT_EQ(job.done_result, 0);
  EXPECT_TRUE(job.errors.empty()) << ::testing::PrintToString(job.errors);
  EXPECT_TRUE(job.warnings.empty()) << ::testing::PrintToString(job.warnings);
  const std::string output = dir + "/video.mxf";
  EXPECT_TRUE(expect_clean_files({output}, "OP-Atom") == input);
  EXPECT_EQ(test::ffprobe_pictures(output), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Cases, DVLayouts,
                         ::testing::Combine(::testing::ValuesIn(kDVLayouts),
                                            ::testing::Values(DVFeed::kSpans, DVFeed::kBlocks,
                                                              DVFeed::kHostStream, DVFeed::kPushed)),
                         dv_layout_case_name);

// ---- Damaged DV frames ----

// Tape and card damage is no change of format: a frame whose header block
// is damaged goes on as it came, a frame that lost or gained a byte is
// written at its length with its DIF blocks back in place, bytes that
// belong to no frame are skipped, and every later frame comes out exactly
// as it went in, whichever way the input is read, in each layout: 625/50
// DV25, the 720-line pair layout (the damaged frame is the second of a
// pair) and the codec's 1080-line 50 Hz output with its unwritten segments.
constexpr uint32_t kDamagedFrame = 9;      // the tenth, counted from 0
constexpr uint32_t kDamageOffset = 70003;  // inside a video DIF block of DIF channel 0, past its id

enum class DVDamage {
  kZeroedHeader,
  kFlippedSystemBit,
  kFlippedSequenceBit,
  kDeletedByte,
  kInsertedByte,
  kJunkBetweenFrames,
  kTrailingZeros,
};

struct DVDamageCase {
  const char* name;
  DVDamage damage;
  const char* warning;  // {frame} and {end} stand for the frame size and the frames' bytes
};

void PrintTo(const DVDamageCase& c, std::ostream* os) {
  *os << c.name;
}

// Fifty distinct 625/50 IEC DV25 frames.
Bytes fifty_pal_frames() {
  const std::string file = test::scratch_dir() + "/fifty.dv";
  output_of(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=720x576:r=25 -frames:v 50 -pix_fmt yuv420p "
      "-c:v dvvideo -fflags +bitexact -f rawvideo " +
      quoted(file));
  return test::read_file(file);
}

const DVLayoutCase kDamagedLayouts[] = {
    {"DV25", fifty_pal_frames, 144000, 50},
    {"HD720Pairs", [] { return ffmpeg_hd720_frames("50", 20); }, 288000, 20},
    {"CodecHD1080", [] { return codec_frames(1440, 1080, true, 12); }, 576000, 12},
};

Bytes damaged_input(DVDamage damage, const Bytes& frames, uint32_t frame_size) {
  Bytes input = frames;
  const size_t frame = size_t{kDamagedFrame} * frame_size;
  switch (damage) {
    case DVDamage::kZeroedHeader:
      std::fill_n(input.begin() + static_cast<std::ptrdiff_t>(frame), 80, uint8_t{0});
      break;
    case DVDamage::kFlippedSystemBit:
      input[frame + 3] ^= 0x80;
      break;
    case DVDamage::kFlippedSequenceBit:
      input[frame + 1] ^= 0x10;
      break;
    case DVDamage::kDeletedByte:
      input.erase(input.begin() + static_cast<std::ptrdiff_t>(frame + kDamageOffset));
      break;
    case DVDamage::kInsertedByte:
      input.insert(input.begin() + static_cast<std::ptrdiff_t>(frame + kDamageOffset), uint8_t{0x5A});
      break;
    case DVDamage::kJunkBetweenFrames:
      input.insert(input.begin() + static_cast<std::ptrdiff_t>(frame + frame_size), 500, uint8_t{0xAA});
      break;
    case DVDamage::kTrailingZeros:
      input.insert(input.end(), frame_size, uint8_t{0});
      break;
  }
  return input;
}

// What the file must hold: damaged frames as they came; a frame that lost or
// gained a byte keeps its DIF blocks up to the one damaged as they came
// and the blocks after it from the frame before the damage; nothing else.
Bytes expected_essence(DVDamage damage, const Bytes& frames, const Bytes& input, uint32_t frame_size) {
  switch (damage) {
    case DVDamage::kZeroedHeader:
    case DVDamage::kFlippedSystemBit:
    case DVDamage::kFlippedSequenceBit:
      return input;
    case DVDamage::kDeletedByte:
    case DVDamage::kInsertedByte: {
      Bytes expected = frames;
      const size_t frame = size_t{kDamagedFrame} * frame_size;
      const size_t head = (kDamageOffset / 80 + 1) * 80;
      std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(frame), head,
                  expected.begin() + static_cast<std::ptrdiff_t>(frame));
      return expected;
    }
    case DVDamage::kJunkBetweenFrames:
    case DVDamage::kTrailingZeros:
      break;
  }
  return frames;
}

using DVDamageParam = std::tuple<DVDamageCase, DVLayoutCase, DVFeed>;

std::string dv_damage_case_name(const ::testing::TestParamInfo<DVDamageParam>& info) {
  static const char* const feeds[] = {"Spans", "Blocks", "HostStream", "Pushed"};
  return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name +
         feeds[static_cast<int>(std::get<2>(info.param))];
}

class DVDamaged : public ::testing::TestWithParam<DVDamageParam> {};

TEST_P(DVDamaged, GoesOnWithAWarningAndEveryFrame) {
  const auto& [c, layout, feed] = GetParam();
  const Bytes& frames = layout_frames(layout);
  ASSERT_EQ(frames.size(), size_t{layout.frame_size} * static_cast<size_t>(layout.frames));
  const std::string dir = test::scratch_dir();
  const Bytes input = damaged_input(c.damage, frames, layout.frame_size);
  const test::JobResult job = run_dv_job(feed, input, dir);
  EXPECT_EQ(job.result, 0);
  EXPECT_EQ(job.done_result, 0);
  EXPECT_TRUE(job.errors.empty()) << ::testing::PrintToString(job.errors);
  // The cases name the input as "Input 1"; each way of reading names it its own way.
  std::string warning = c.warning;
  const auto put = [&warning](const std::string& placeholder, const std::string& value) {
    if (const size_t at = warning.find(placeholder); at != std::string::npos)
      warning.replace(at, placeholder.size(), value);
  };
  put("Input 1", dv_input_name(feed, dir));
  put("{frame}", std::to_string(layout.frame_size));
  put("{end}", std::to_string(frames.size()));
  EXPECT_EQ(job.warnings, std::vector<std::string>{warning});

  const std::string output = dir + "/video.mxf";
  test::expect_mxf2raw_accepts(output);
  const Bytes essence = video_essence(output);
  const Bytes expected = expected_essence(c.damage, frames, input, layout.frame_size);
  ASSERT_EQ(essence.size(), expected.size());
  for (size_t at = 0; at < expected.size(); at += layout.frame_size) {
    EXPECT_TRUE(std::equal(expected.begin() + static_cast<std::ptrdiff_t>(at),
                           expected.begin() + static_cast<std::ptrdiff_t>(at + layout.frame_size),
                           essence.begin() + static_cast<std::ptrdiff_t>(at)))
        << "frame " << at / layout.frame_size + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DVDamaged,
    ::testing::Combine(
        ::testing::Values(
            DVDamageCase{"ZeroedHeader", DVDamage::kZeroedHeader,
                         "M446:Input 1: frame 10 is damaged; it was written as it came"},
            DVDamageCase{"FlippedSystemBit", DVDamage::kFlippedSystemBit,
                         "M446:Input 1: frame 10 is damaged; it was written as it came"},
            DVDamageCase{"FlippedSequenceBit", DVDamage::kFlippedSequenceBit,
                         "M446:Input 1: frame 10 is damaged; it was written as it came"},
            DVDamageCase{"DeletedByte", DVDamage::kDeletedByte,
                         "M447:Input 1: frame 10 lost 1 byte; it was written at its full length"},
            DVDamageCase{"InsertedByte", DVDamage::kInsertedByte,
                         "M447:Input 1: frame 10 gained 1 byte; it was written at its full length"},
            DVDamageCase{"JunkBetweenFrames", DVDamage::kJunkBetweenFrames,
                         "M448:Input 1: 500 bytes at frame 11 belong to no frame; they were skipped"},
            DVDamageCase{"TrailingZeros", DVDamage::kTrailingZeros,
                         "M452:Input 1: {frame} bytes at byte {end} follow the last whole picture and belong "
                         "to no picture; they were left out"}),
        ::testing::ValuesIn(kDamagedLayouts),
        ::testing::Values(DVFeed::kSpans, DVFeed::kBlocks, DVFeed::kHostStream, DVFeed::kPushed)),
    dv_damage_case_name);

// ---- Bytes around the pictures ----

// Bytes before the first or after the last whole picture of a DV or MPEG-2
// stream, however the input is read: every whole picture is kept, the bytes
// are left out of the essence with one warning saying where they begin and
// how many they are, and the job succeeds; a stream with no whole picture
// is refused before any file is made.
enum class EdgeFeed { kFile, kHostStream, kPushed };

// Bytes 0, 1, 2, ...: no start code, no DIF block of a frame.
Bytes counting_bytes(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

struct EdgeCase {
  const char* name;
  const char* stream;  // corpus file
  Bytes before;
  Bytes after;
};

struct EdgeJob {
  test::JobResult result;
  std::string input_name;  // as the messages name it
  std::string output;
};

EdgeJob run_edge_job(EdgeFeed feed, const std::string& stream, const Bytes& input, const std::string& dir) {
  const bool dv = stream.rfind("dv/", 0) == 0;
  const int preset = dv ? test::kPresetP2 : test::kPresetXdcamHd;
  const std::string file = dir + (dv ? "/input.dv" : "/input.m2v");
  test::write_file(file, input);
  EdgeJob job{{}, "", dir + "/out.mxf"};
  switch (feed) {
    case EdgeFeed::kFile:
      job.result = test::run_pull_job(preset, {file}, {job.output});
      job.input_name = "Input 1 (" + file + ")";
      break;
    case EdgeFeed::kHostStream:
      job.result = run_job_from_host_stream(file, job.output, preset);
      job.input_name = "Input 1";
      break;
    case EdgeFeed::kPushed:
      job.result = test::run_push_job(preset, {file}, {job.output}, 3, [] { return 65536u; });
      job.input_name = "Pushed input 1";
      break;
  }
  return job;
}

std::string edge_feed_name(EdgeFeed feed) {
  static const char* const names[] = {"File", "HostStream", "Pushed"};
  return names[static_cast<int>(feed)];
}

class StreamEdges : public ::testing::TestWithParam<std::tuple<EdgeCase, EdgeFeed>> {};

TEST_P(StreamEdges, KeepEveryWholePictureAndTellOfTheBytesLeftOut) {
  const auto& [c, feed] = GetParam();
  const std::string dir = test::scratch_dir();
  const Bytes stream = test::read_file(test::corpus_path(c.stream));
  Bytes input = c.before;
  input.insert(input.end(), stream.begin(), stream.end());
  input.insert(input.end(), c.after.begin(), c.after.end());
  const EdgeJob job = run_edge_job(feed, c.stream, input, dir);
  EXPECT_EQ(job.result.result, 0);
  EXPECT_EQ(job.result.done_result, 0);
  EXPECT_EQ(job.result.errors, std::vector<std::string>{});
  std::vector<std::string> warnings;
  if (!c.before.empty()) warnings.push_back(test::leading_bytes_warning(job.input_name, c.before.size()));
  if (!c.after.empty())
    warnings.push_back(
        test::trailing_bytes_warning(job.input_name, c.after.size(), c.before.size() + stream.size()));
  EXPECT_EQ(job.result.warnings, warnings);
  const bool dv = std::string(c.stream).rfind("dv/", 0) == 0;
  EXPECT_TRUE(expect_clean_files({job.output}, dv ? "OP-Atom" : "OP-1a") == stream);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamEdges,
    ::testing::Combine(
        ::testing::Values(
            EdgeCase{"OneByteBeforeDV", "dv/dv25_pal_420_4x3.dv", {0x1F}, {}},
            EdgeCase{"OneDIFBlockBeforeDV", "dv/dv25_pal_420_4x3.dv", counting_bytes(80), {}},
            EdgeCase{"SixDIFBlocksBeforeDV", "dv/dv25_pal_420_4x3.dv", counting_bytes(480), {}},
            EdgeCase{"OneByteAfterDV", "dv/dv25_pal_420_4x3.dv", {}, {0x1F}},
            EdgeCase{"HundredBytesAfterDV", "dv/dv25_pal_420_4x3.dv", {}, counting_bytes(100)},
            EdgeCase{"BothSidesOfDV", "dv/dv50_ntsc_4x3.dv", counting_bytes(480), counting_bytes(100)},
            // Past the first 64 KiB the stream is looked at: a first frame
            // zeroed by damage, or two frames' worth of junk.
            EdgeCase{"ZeroedFrameBeforeDV", "dv/dv25_pal_420_4x3.dv", Bytes(144000, 0), {}},
            EdgeCase{"TwoFramesOfBytesBeforeDV", "dv/dv25_pal_420_4x3.dv", counting_bytes(300000), {}},
            EdgeCase{"JunkBeforeMPEG2", "mpeg2/422p_hl_1080i25.m2v", counting_bytes(4096), {}},
            EdgeCase{"LongJunkBeforeMPEG2", "mpeg2/422p_hl_720p50.m2v", counting_bytes(100000), {}},
            EdgeCase{"CutExtensionAfterMPEG2", "mpeg2/422p_hl_1080i25.m2v", {}, {0, 0, 1, 0xB5, 0x88}},
            EdgeCase{"StartCodePrefixAfterMPEG2", "mpeg2/422p_hl_720p50.m2v", {}, {0, 0, 1}},
            EdgeCase{"UserDataAfterMPEG2", "mpeg2/422p_hl_720p50.m2v", {}, {0, 0, 1, 0xB2, 'e', 'n', 'd'}}),
        ::testing::Values(EdgeFeed::kFile, EdgeFeed::kHostStream, EdgeFeed::kPushed)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + edge_feed_name(std::get<1>(info.param));
    });

struct ShortCase {
  const char* name;
  const char* stream;  // corpus file, cut to `size` bytes inside its first picture
  size_t size;
  const char* holds;
};

class NoWholePicture : public ::testing::TestWithParam<std::tuple<ShortCase, EdgeFeed>> {};

TEST_P(NoWholePicture, IsRefusedBeforeAnyFileIsMade) {
  const auto& [c, feed] = GetParam();
  const std::string dir = test::scratch_dir();
  Bytes input = test::read_file(test::corpus_path(c.stream));
  input.resize(c.size);
  const EdgeJob job = run_edge_job(feed, c.stream, input, dir);
  EXPECT_EQ(feed == EdgeFeed::kPushed ? job.result.done_result : job.result.result, 1);
  EXPECT_EQ(job.result.errors, std::vector<std::string>{"M434:" + job.input_name +
                                                        " cannot be multiplexed: it holds " + c.holds});
  EXPECT_EQ(job.result.warnings, std::vector<std::string>{});
  EXPECT_EQ(job.result.progress_messages, 0u);
  EXPECT_FALSE(std::filesystem::exists(job.output));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoWholePicture,
    ::testing::Combine(
        ::testing::Values(ShortCase{"MPEG2Headers63", "mpeg2/422p_hl_1080i25.m2v", 63,
                                    "MPEG-2 video headers but no whole picture in its 63 bytes"},
                          ShortCase{"MPEG2Headers200", "mpeg2/422p_hl_720p50.m2v", 200,
                                    "MPEG-2 video headers but no whole picture in its 200 bytes"},
                          ShortCase{"DVFrameStart", "dv/dv25_pal_420_4x3.dv", 30000,
                                    "the start of a DV frame but no whole frame in its 30000 bytes"},
                          // Longer than the bytes the stream is recognised from.
                          ShortCase{"MPEG2CutInItsFirstPicture", "mpeg2/422p_hl_1080i25.m2v", 90000,
                                    "MPEG-2 video headers but no whole picture in its 90000 bytes"},
                          ShortCase{"DVCutInItsFirstFrame", "dv/dv50_pal_4x3.dv", 200000,
                                    "the start of a DV frame but no whole frame in its 200000 bytes"}),
        ::testing::Values(EdgeFeed::kFile, EdgeFeed::kHostStream, EdgeFeed::kPushed)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + edge_feed_name(std::get<1>(info.param));
    });

// ---- The sample host ----

TEST(SampleHost, RunsAP2JobFromTheCommandLine) {
  const std::string tool = std::string(TEST_BINARY_DIR) + "/tools/selvit-mux";
  if (!test::have_tool(tool) && test::run_command("test -x " + quoted(tool)).exit_code != 0)
    GTEST_SKIP() << "selvit-mux not built";
  const std::string dir = test::scratch_dir();
  const std::string dv = test::corpus_path("dv/dv25_pal_411_4x3.dv");
  const test::CommandResult run =
      test::run_command(quoted(tool) + " -q -p p2 -o " + quoted(dir + "/v.mxf") + " -o " +
                        quoted(dir + "/a1.mxf") + " -o " + quoted(dir + "/a2.mxf") + " " + quoted(dv) + " " +
                        quoted(test::corpus_path("wav/plain_16bit_2ch.wav")));
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_TRUE(expect_clean_files({dir + "/v.mxf", dir + "/a1.mxf", dir + "/a2.mxf"}, "OP-Atom") ==
              test::read_file(dv));
  const test::CommandResult bad =
      test::run_command(quoted(tool) + " -q -p p2 -o " + quoted(dir + "/x.mxf") + " " +
                        quoted(test::corpus_path("mpeg2/422p_hl_720p50.m2v")) + " 2>&1");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.output.find("M435:"), std::string::npos) << bad.output;
}

}  // namespace
