// Whole multiplexing jobs against `cp` of the same video and FFmpeg's MXF
// muxers on the same input: a DV50 P2 job (one OP-Atom file per stream) and
// an XDCAM HD job (MPEG-2 422P@HL 1080i with stereo 24-bit sound in one OP1a
// file). Inputs are made once with ffmpeg in a temporary folder, on tmpfs
// where there is one, so the disk does not set the pace; MB/s count the
// video's bytes. peak_rss_MB is the peak resident size of this process for
// our jobs, and of the cp or ffmpeg process itself for theirs. x_cp is a
// job's time over that of a cp of its video run beside it in every
// iteration, so a loaded machine slows both alike.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "selvit/selvit.h"

namespace {

struct Inputs {
  ~Inputs() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::string dv50;
  std::string m2v;
  std::string wav16;
  std::string wav24;
  bool ok = false;
};

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

extern "C" char** environ;

// Runs the command through the shell (which runs a single command in its own
// process) and gives that process's peak resident size in MB, or -1 when
// the command failed.
double run_measured(const std::string& command) {
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss / 1024.0;
}

uint64_t file_size(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Short clips, repeated: a long job without minutes of encoding.
bool make_inputs(Inputs& made) {
  char pattern[] = "/dev/shm/bench_mux_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::snprintf(pattern, sizeof(pattern), "/tmp/bench_mux_XXXXXX");
    if (mkdtemp(pattern) == nullptr) return false;
  }
  made.dir = pattern;
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  made.dv50 = made.dir + "/dv50.dv";
  made.m2v = made.dir + "/hd.m2v";
  made.wav16 = made.dir + "/two16.wav";
  made.wav24 = made.dir + "/two24.wav";
  const std::string dv_clip = made.dir + "/clip.dv";
  const std::string m2v_clip = made.dir + "/clip.m2v";
  return run(ff + "-f lavfi -i testsrc=s=720x576:r=25:d=2 -vf format=yuv422p -c:v dvvideo -f dv " +
             dv_clip) &&
         run(ff +
             "-f lavfi -i testsrc=s=1920x1080:r=30000/1001:d=2 -vf format=yuv422p -c:v mpeg2video "
             "-b:v 50M -minrate 50M -maxrate 50M -bufsize 17825792 -g 15 -bf 2 -flags +ildct+ilme "
             "-f mpeg2video " +
             m2v_clip) &&
         run("for i in $(seq 1 30); do cat " + dv_clip + "; done > " + made.dv50) &&
         run("for i in $(seq 1 15); do cat " + m2v_clip + "; done > " + made.m2v) &&
         run(ff + "-f lavfi -i sine=d=60:r=48000 -ac 2 -c:a pcm_s16le " + made.wav16) &&
         run(ff + "-f lavfi -i sine=d=30:r=48000 -ac 2 -c:a pcm_s24le " + made.wav24);
}

const Inputs& inputs() {
  static Inputs in;
  static const bool made = (in.ok = make_inputs(in));
  (void)made;
  return in;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

bool mux(int preset, const std::vector<std::string>& in, const std::vector<std::string>& out) {
  mxf_m_settings settings;
  mxfMuxDefaults(&settings, preset);
  mxf_mux_handle* handle = mxfMuxNew(nullptr, &settings);
  if (handle == nullptr) return false;
  int result = 0;
  for (const std::string& name : in) result |= mxfMuxAddInputFile(handle, 0, name.c_str());
  for (const std::string& name : out) result |= mxfMuxAddOutputFile(handle, 0, name.c_str());
  if (result == 0) result = mxfMux(handle);
  result |= mxfMuxDone(handle, result);
  mxfMuxFree(handle);
  return result == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the job in every iteration, with a cp of the video beside it outside
// the timing. The job's outputs are removed outside the timing too, as cp's
// copy is: writing over the last run's files would add the freeing of their
// pages to the job.
void run_job(benchmark::State& state, const std::string& video, const std::vector<std::string>& outputs,
             const std::function<bool()>& job) {
  double job_seconds = 0;
  double cp_seconds = 0;
  const std::string cp = "cp " + video + " " + video + ".copy";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!job()) return state.SkipWithError("job failed");
    job_seconds += seconds_since(start);
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    if (!run("exec " + cp)) return state.SkipWithError("cp failed");
    cp_seconds += seconds_since(start);
    std::filesystem::remove(video + ".copy");
    for (const std::string& output : outputs) std::filesystem::remove(output);
    state.ResumeTiming();
  }
  if (cp_seconds > 0) state.counters["x_cp"] = job_seconds / cp_seconds;
}

void report(benchmark::State& state, uint64_t bytes, double peak_mb = peak_rss_mb()) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["peak_rss_MB"] = peak_mb;
}

// Runs a command that writes `output` in every iteration, removing the file
// outside the timing; reports the command's largest peak.
void run_program(benchmark::State& state, const std::string& command, const std::string& output,
                 uint64_t bytes) {
  double peak = 0;
  for (auto _ : state) {
    const double used = run_measured(command + " " + output);
    if (used < 0) return state.SkipWithError("the command failed");
    peak = std::max(peak, used);
    state.PauseTiming();
    std::filesystem::remove(output);
    state.ResumeTiming();
  }
  report(state, bytes, peak);
}

void BM_P2_DV50(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made (ffmpeg missing?)");
  const std::vector<std::string> out{in.dir + "/v.mxf", in.dir + "/a1.mxf", in.dir + "/a2.mxf"};
  run_job(state, in.dv50, out, [&] { return mux(100, {in.dv50, in.wav16}, out); });
  report(state, file_size(in.dv50));
}

// Like for like with ffmpeg's OP-Atom muxer, which takes one stream.
void BM_P2_DV50_VideoOnly(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made (ffmpeg missing?)");
  const std::vector<std::string> out{in.dir + "/v.mxf"};
  run_job(state, in.dv50, out, [&] { return mux(100, {in.dv50}, out); });
  report(state, file_size(in.dv50));
}

// The floor: copying the video file.
void BM_P2_DV50_cp(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made (ffmpeg missing?)");
  run_program(state, "cp " + in.dv50, in.dir + "/copy.dv", file_size(in.dv50));
}

void BM_P2_DV50_ffmpeg(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made (ffmpeg missing?)");
  run_program(
      state,
      "ffmpeg -nostdin -v error -y -i " + in.dv50 + " -map 0:v -c copy -f mxf_opatom", in.dir + "/ff.mxf",
      file_size(in.dv50));
}

void BM_XdcamHd(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made (ffmpeg missing?)");
  const std::vector<std::string> out{in.dir + "/x.mxf"};
  run_job(state, in.m2v, out, [&] { return mux(32, {in.m2v, in.wav24}, out); });
  report(state, file_size(in.m2v));
}

void BM_XdcamHd_cp(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made (ffmpeg missing?)");
  run_program(state, "cp " + in.m2v, in.dir + "/copy.m2v", file_size(in.m2v));
}

void BM_XdcamHd_ffmpeg(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made (ffmpeg missing?)");
  run_program(state,
             "ffmpeg -nostdin -v error -y -i " + in.m2v + " -i " + in.wav24 +
                 " -map 0:v -map 1:a -c copy -f mxf",
             in.dir + "/ff.mxf", file_size(in.m2v));
}

}  // namespace

BENCHMARK(BM_P2_DV50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_P2_DV50_VideoOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_P2_DV50_cp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_P2_DV50_ffmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XdcamHd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XdcamHd_cp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XdcamHd_ffmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
