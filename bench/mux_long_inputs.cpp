// Peak memory of jobs whose inputs end far apart: XDCAM HD (MPEG-2
// 422P@HL 1080i25 with stereo WAV) and P2 (DV25 625/50 with mono WAV), each
// with ten minutes of picture beside two seconds of sound and two seconds of
// picture beside ten minutes of sound. Ten minutes of picture are one short
// ffmpeg clip handed out over and over by a host bufstream; ten minutes of
// sound are a WAV made by ffmpeg. Each job runs in a child process, so
// peak_rss_MB is that job's own peak resident size, whatever ran before it.
// Outputs go to /dev/null.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/looped_clip_stream.h"
#include "selvit/selvit.h"

namespace {

constexpr uint64_t kTenMinutesOfFrames = 10 * 60 * 25;
constexpr int kPresetXdcamHd = 32;
constexpr int kPresetP2 = 100;

struct Profile {
  int preset;
  const char* video_options;  // ffmpeg output options of one clip
  uint64_t clip_frames;
  int channels;
  int outputs;
};

const Profile kXdcamHd{kPresetXdcamHd,
                       "-c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -b:v 50M -maxrate 50M "
                       "-bufsize 9000000 -g 12 -bf 2 -flags +ilme+ildct -top 1 -f mpeg2video",
                       12, 2, 1};
const Profile kP2{kPresetP2, "-c:v dvvideo -pix_fmt yuv420p -f dv", 25, 1, 2};

std::string run_ffmpeg(const std::string& arguments) {
  return std::system(("ffmpeg -nostdin -v error -y " + arguments).c_str()) == 0 ? "" : "ffmpeg failed";
}

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the job in a child; its peak resident size in MB, or a negative
// number when the job failed.
double peak_of_job_in_child(const Profile& profile, const std::vector<uint8_t>& clip, uint64_t frames,
                            const std::string& wav) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    bench::LoopedClip looped(clip, clip.size() * (frames / profile.clip_frames));
    bufstream video = bench::looped_clip_stream(looped);
    mxf_m_settings settings;
    mxfMuxDefaults(&settings, profile.preset);
    mxf_mux_handle* handle = mxfMuxNew(nullptr, &settings);
    if (handle == nullptr) _exit(1);
    int result = mxfMuxAddInputFileBS(handle, 0, &video);
    result |= mxfMuxAddInputFile(handle, 0, wav.c_str());
    for (int k = 0; k < profile.outputs; ++k) result |= mxfMuxAddOutputFile(handle, 0, "/dev/null");
    if (result == 0) result = mxfMux(handle);
    result |= mxfMuxDone(handle, result);
    mxfMuxFree(handle);
    _exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss / 1024.0;
}

// args: profile (0 XDCAM HD, 1 P2), long input (0 picture, 1 sound).
void BM_PeakMemoryOfInputsEndingApart(benchmark::State& state) {
  const Profile& profile = state.range(0) == 0 ? kXdcamHd : kP2;
  const bool long_sound = state.range(1) != 0;
  char pattern[] = "/tmp/bench_long_inputs_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return state.SkipWithError("no temporary folder");
  const std::string dir = pattern;
  const std::string video = dir + "/clip.video";
  const std::string wav = dir + "/sound.wav";
  const uint64_t picture_frames = long_sound ? 50 : kTenMinutesOfFrames;
  const std::string failure =
      run_ffmpeg("-f lavfi -i testsrc2=s=" + std::string(profile.preset == kPresetP2 ? "720x576" : "1920x1080") +
                 ":r=25 -frames:v " + std::to_string(long_sound ? picture_frames : profile.clip_frames) + " " +
                 profile.video_options + " " + video) +
      run_ffmpeg("-f lavfi -i sine=r=48000:d=" + std::string(long_sound ? "600" : "2") + " -ac " +
                 std::to_string(profile.channels) + " -c:a pcm_s16le " + wav);
  const std::vector<uint8_t> clip = read_all(video);
  if (!failure.empty() || clip.empty()) {
    std::filesystem::remove_all(dir);
    return state.SkipWithError("inputs could not be made (ffmpeg missing?)");
  }
  const uint64_t clip_frames = long_sound ? picture_frames : profile.clip_frames;
  const Profile as_made{profile.preset, profile.video_options, clip_frames, profile.channels, profile.outputs};
  double peak = 0;
  for (auto _ : state) {
    peak = peak_of_job_in_child(as_made, clip, picture_frames, wav);
    if (peak < 0) break;
  }
  std::filesystem::remove_all(dir);
  if (peak < 0) return state.SkipWithError("job failed");
  state.counters["peak_rss_MB"] = peak;
}

}  // namespace

BENCHMARK(BM_PeakMemoryOfInputsEndingApart)
    ->ArgNames({"p2", "long_sound"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
