// XDCAM HD jobs stopped at every call of the host's yield (pulled), after
// every push (pushed), or with the picture input's bytes up to a byte short
// of each push's end in a FIFO that then goes quiet, the stop coming while
// the job's last read of them still waits (pulled through a FIFO; a stop
// just short of 2 MiB among them), over the 2 MiB
// window in which the streams are recognised and two groups of pictures
// after it, for each kind of stream: closed and open groups at 1080i,
// 720p50, and intra pictures only; with sound and without. Every file left
// holds the source's first pictures in display order, its bytes unchanged,
// with the WAV's sound up to their end and the index the same pictures get
// when the stream is muxed to its end, and at least one picture. Where the
// bytes that had arrived are known (pushed, through a FIFO), the file keeps
// every picture whose bytes had all arrived up to the last whole display
// run, with sound as without; the pictures dropped are counted and shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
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

struct StopStreamKind {
  const char* name;
  const char* source;   // lavfi
  const char* options;  // ffmpeg's
  int pictures;         // the window's and two groups more
  int rate;             // pictures a second
  uint8_t frame_rate_code;
};

constexpr const char* kXdcamCoding =
    " -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -b:v 50M -maxrate 50M -bufsize 17825792 "
    "-f mpeg2video";

constexpr StopStreamKind kStopStreamKinds[] = {
    {"ClosedGop1080i", "testsrc2=s=1920x1080:r=25",
     "-g 12 -bf 2 -flags +cgop+ilme+ildct -top 1 -sc_threshold 1000000000", 34, 25, 3},
    {"OpenGop1080i", "testsrc2=s=1920x1080:r=25", "-g 12 -bf 2 -flags +ilme+ildct -top 1", 34, 25, 3},
    {"Progressive720p50", "testsrc2=s=1280x720:r=50", "-g 12 -bf 2", 44, 50, 6},
    {"IntraOnly1080i", "testsrc2=s=1920x1080:r=25", "-g 1 -flags +ilme+ildct -top 1", 16, 25, 3},
};

struct StopStream {
  std::string video;
  std::string wav;  // 24-bit stereo, as long as the pictures
  test::CodedPictures coded;
  // Of the stream muxed to its end, without sound and with it.
  test::FileContent whole[2];
};

// Made once per kind for the whole program.
const StopStream& stop_stream(const StopStreamKind& kind) {
  static std::map<std::string, StopStream> made;
  StopStream& stream = made[kind.name];
  if (!stream.video.empty()) return stream;
  const std::filesystem::path dir = test::shared_inputs_dir("StopPoints" + std::string(kind.name));
  stream.video = (dir / "video.m2v").string();
  stream.wav = (dir / "sound.wav").string();
  test::FfmpegBatch ffmpeg;
  ffmpeg.output("-map " + std::to_string(ffmpeg.input(kind.source, "-f lavfi")) + " -frames:v " +
                    std::to_string(kind.pictures) + " " + kind.options + kXdcamCoding,
                stream.video);
  ffmpeg.output(
      "-map " +
          std::to_string(ffmpeg.input(
              "sine=sample_rate=48000:d=" + std::to_string(static_cast<double>(kind.pictures) / kind.rate),
              "-f lavfi")) +
          " -ac 2 -c:a pcm_s24le",
      stream.wav);
  ffmpeg.run();
  stream.coded = test::coded_pictures_of(test::read_file(stream.video));
  for (const bool with_sound : {false, true}) {
    const std::string whole = (dir / ("whole" + std::to_string(with_sound) + ".mxf")).string();
    const std::string wav = with_sound ? stream.wav : "";
    std::vector<std::string> inputs{stream.video};
    if (with_sound) inputs.push_back(wav);
    EXPECT_EQ(test::run_pull_job(test::kPresetXdcamHd, inputs, {whole}).result, 0);
    stream.whole[with_sound] = test::expect_file_bytes_true(whole, {stream.video, wav, -1});
    EXPECT_EQ(stream.whole[with_sound].pictures, kind.pictures);
  }
  return stream;
}

// The pushes of a job: the pictures in 64 KiB chunks, each followed by the
// sound of the pictures it completed and one more.
std::vector<test::PlannedPush> push_plan(const StopStream& stream, bool with_sound, int rate) {
  constexpr uint32_t kChunk = 65536;
  constexpr uint32_t kAES3HeaderBytes = 8;
  const uint32_t picture_sound = 48000 / static_cast<uint32_t>(rate) * 2 * 3;  // stereo, 24-bit
  const auto size = static_cast<uint32_t>(std::filesystem::file_size(stream.video));
  std::vector<test::PlannedPush> plan;
  if (with_sound) plan.push_back({1, kAES3HeaderBytes + picture_sound});
  size_t sound_pushed = 1;
  for (uint32_t at = 0; at < size; at += kChunk) {
    plan.push_back({0, std::min(kChunk, size - at)});
    if (!with_sound) continue;
    size_t complete = 0;
    const std::vector<uint32_t>& starts = stream.coded.starts;
    while (complete < starts.size() && starts[complete] <= at + kChunk) ++complete;
    for (; sound_pushed < std::min(complete + 1, starts.size()); ++sound_pushed)
      plan.push_back({1, picture_sound});
  }
  return plan;
}

enum class StopMode { kPulled, kPushed, kThroughFifo };
constexpr const char* kStopModeNames[] = {"Pulled", "Pushed", "ThroughFifo"};

using StopCase = std::tuple<size_t, bool, StopMode>;  // kind, with sound, how the input comes

class StopPoints : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopPoints, EveryFileLeftHoldsTheFirstPicturesInDisplayOrder) {
  const auto& [kind_index, with_sound, mode] = GetParam();
  const StopStreamKind& kind = kStopStreamKinds[kind_index];
  const StopStream& stream = stop_stream(kind);
  const std::string dir = test::scratch_dir();
  const std::string file = dir + "/stopped.mxf";
  std::vector<std::string> inputs{stream.video};
  if (with_sound) inputs.push_back(stream.wav);
  const std::vector<test::PlannedPush> plan = push_plan(stream, with_sound, kind.rate);
  const bool arrivals_known = mode != StopMode::kPulled;
  std::set<uintmax_t> decoded_sizes;
  std::map<long, int> dropped;  // pictures dropped -> stops
  long last = 0;
  uint64_t pushed = 0;  // bytes of the picture input pushed so far
  for (int stop = 0;; ++stop) {
    SCOPED_TRACE(std::string(kind.name) + ", stopped at " + std::to_string(stop));
    std::filesystem::remove(file);
    test::JobResult job;
    if (arrivals_known) {
      if (static_cast<size_t>(stop) >= plan.size()) break;
      const test::PlannedPush& push = plan[static_cast<size_t>(stop)];
      if (push.input == 0) pushed += push.bytes;
      // A push job runs, and can stop, once every input has pushed.
      if (mode == StopMode::kPushed && static_cast<size_t>(stop) < inputs.size() - 1) continue;
      if (mode == StopMode::kPushed) {
        job = test::run_planned_push_job(test::kPresetXdcamHd, inputs, {file}, kind.frame_rate_code, plan,
                                         static_cast<size_t>(stop));
      } else if (push.input == 0 && pushed < stream.coded.stream_size) {
        job = test::run_fifo_pull_job(test::kPresetXdcamHd, stream.video, pushed - 1,
                                      with_sound ? stream.wav : "", {file});
      } else {
        continue;
      }
    } else {
      job = test::run_pull_job(test::kPresetXdcamHd, inputs, {file}, stop);
      if (job.result == 0) break;
    }
    ASSERT_LT(stop, 2000);
    ASSERT_FALSE(job.errors.empty());
    EXPECT_EQ(job.errors[0].rfind("M449:", 0), 0u) << job.errors[0];
    // Through a FIFO, a byte short of the chunk's end: the job's last read
    // finds less than it asks for, and the stop finds those bytes waiting.
    const uint64_t arrived = mode == StopMode::kThroughFifo ? pushed - 1 : pushed;
    const long expected = arrivals_known ? test::pictures_shown_whole(stream.coded, arrived) : -1;
    if (!std::filesystem::exists(file)) {
      EXPECT_EQ(last, 0) << "a later stop left no file";
      EXPECT_NE(job.errors[0].find("no output file"), std::string::npos) << job.errors[0];
      if (arrivals_known) {
        EXPECT_EQ(expected, 0) << "no file, though pictures had arrived whole";
        ++dropped[expected];
      }
      continue;
    }
    // Files of one length differ in their identifiers alone: one is decoded.
    const bool decode = decoded_sizes.insert(std::filesystem::file_size(file)).second;
    const test::FileContent content =
        test::expect_file_bytes_true(file, {stream.video, with_sound ? stream.wav : "", -1, decode});
    const std::vector<uint8_t>& whole_index = stream.whole[with_sound].index_entries;
    const size_t entries = content.index_entries.size();
    ASSERT_LE(entries, whole_index.size());
    EXPECT_TRUE(std::equal(content.index_entries.begin(), content.index_entries.end(), whole_index.begin()))
        << "the index differs from the one the same pictures get at the stream's end";
    const long pictures = static_cast<long>(entries / (whole_index.size() / kind.pictures));
    EXPECT_GT(pictures, 0) << "a file was left with no picture";
    if (decode) {
      EXPECT_EQ(content.pictures, pictures);
      if (with_sound) {
        EXPECT_EQ(content.sound_samples, pictures * (48000 / kind.rate));
      }
    }
    EXPECT_GE(pictures, last) << "a later stop kept fewer pictures";
    last = pictures;
    if (arrivals_known) {
      EXPECT_EQ(pictures, expected) << "after " << arrived << " bytes of the pictures";
      ++dropped[expected - pictures];
    }
  }
  EXPECT_GT(last, kind.pictures / 2) << "the stops ended the file too early";
  if (arrivals_known) {
    std::string shown;
    for (const auto& [count, stops] : dropped)
      shown += " " + std::to_string(count) + ":" + std::to_string(stops);
    std::cout << "[ dropped  ] " << kind.name << (with_sound ? " with sound" : "")
              << (mode == StopMode::kPushed ? " pushed" : " through a FIFO") << " (pictures:stops)" << shown
              << "\n";
  }
}

// Around the first edit unit, with four channels of sound read from a WAV
// file: each stop before the first picture is whole leaves no file and
// says so; the stops after it leave a file that keeps at least the first
// picture, which shows whole on its own (the first I picture of a stream
// with closed groups), with its sound.
TEST(StopPointsAtTheFirstEditUnit, KeepTheFirstPictureOnceItIsWhole) {
  const StopStreamKind& kind = kStopStreamKinds[0];
  const StopStream& stream = stop_stream(kind);
  ASSERT_EQ(stream.coded.display[0], 0) << "the stream's first picture is not shown first";
  const std::filesystem::path shared = test::shared_inputs_dir("StopPointsFirstEditUnit");
  const std::string wav = (shared / "four.wav").string();
  if (!std::filesystem::exists(wav)) {
    test::FfmpegBatch ffmpeg;
    ffmpeg.output("-map " + std::to_string(ffmpeg.input("sine=sample_rate=48000:d=2", "-f lavfi")) +
                      " -ac 4 -c:a pcm_s24le",
                  wav);
    ffmpeg.run();
  }
  const std::string file = test::scratch_dir() + "/stopped.mxf";
  int without_file = 0;
  int with_file = 0;
  for (int stop = 0;; ++stop) {
    SCOPED_TRACE("stopped at yield " + std::to_string(stop));
    ASSERT_LT(stop, 400) << "no stop left a file";
    std::filesystem::remove(file);
    const test::JobResult job = test::run_pull_job(test::kPresetXdcamHd, {stream.video, wav}, {file}, stop);
    ASSERT_FALSE(job.errors.empty());
    ASSERT_EQ(job.errors[0].rfind("M449:", 0), 0u) << job.errors[0];
    const bool said_none = job.errors[0].find("no output file") != std::string::npos;
    if (!std::filesystem::exists(file)) {
      EXPECT_TRUE(said_none) << job.errors[0];
      EXPECT_NE(job.done_result, 0);
      ++without_file;
      continue;
    }
    EXPECT_FALSE(said_none) << job.errors[0];
    const test::FileContent content = test::expect_file_bytes_true(file, {stream.video, wav, -1});
    EXPECT_GE(content.pictures, 1) << "a file was left with no picture";
    EXPECT_EQ(content.sound_samples, content.pictures * (48000 / kind.rate));
    if (++with_file == 4) break;
  }
  EXPECT_GT(without_file, 0) << "no stop came before the first edit unit";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StopPoints,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kStopStreamKinds)), ::testing::Bool(),
                       ::testing::Values(StopMode::kPulled, StopMode::kPushed, StopMode::kThroughFifo)),
    [](const auto& info) {
      return std::string(kStopStreamKinds[std::get<0>(info.param)].name) +
             (std::get<1>(info.param) ? "WithSound" : "PictureOnly") +
             kStopModeNames[static_cast<int>(std::get<2>(info.param))];
    });

}  // namespace
