// selvit-mux against the library job alone on the same XDCAM HD inputs: a
// 50 Mb/s MPEG-2 422P@HL 1080i25 stream and a 24-bit stereo WAV of equal
// length, made by ffmpeg in /dev/shm (or the temp folder), so that reading
// costs what the page cache costs. The program runs as a child, as a user
// runs it, with and without -q; the library job is mxfMux over the same
// files in a child of its own, so both pay for starting a process. Each is
// run five times; the median wall time and its ratio to the library job's
// are reported (the program should stay within 1.1x), and the ratio of their
// median processor times, which the machine's other work disturbs less.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "selvit/selvit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kPresetXdcamHd = 32;
constexpr int kRuns = 5;
constexpr int kSeconds = 20;

struct Inputs {
  std::string dir, video, sound;
  bool made = false;

  Inputs() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir = (base / ("bench_mux_host_program." + std::to_string(getpid()))).string();
    fs::create_directories(dir);
    video = dir + "/v.m2v";
    sound = dir + "/a.wav";
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    const std::string seconds = std::to_string(kSeconds);
    made = std::system((ff + "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" + seconds +
                        " -c:v mpeg2video -pix_fmt yuv422p -profile:v 0 -level:v 2 -b:v 50M -minrate 50M "
                        "-maxrate 50M -bufsize 9000000 -g 12 -bf 2 -flags +ilme+ildct -top 1 -f mpeg2video " +
                        video)
                           .c_str()) == 0 &&
           std::system((ff + "-f lavfi -i sine=sample_rate=48000:duration=" + seconds +
                        " -ac 2 -c:a pcm_s24le " + sound)
                           .c_str()) == 0;
  }
  ~Inputs() { fs::remove_all(dir); }
};

// A child's wall time and processor time (user and system), in seconds;
// negative when it failed.
struct Times {
  double wall = -1, cpu = -1;
};

Times wait_for(pid_t child, std::chrono::steady_clock::time_point start) {
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return {};
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// A child running the program.
Times time_program(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The progress lines go where a log would: not to a terminal.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? wait_for(child, start) : Times{};
}

// The library's job alone over the same files, in a child.
Times time_library_job(const Inputs& inputs, const std::string& output) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    mxf_m_settings settings;
    mxfMuxDefaults(&settings, kPresetXdcamHd);
    mxf_mux_handle* handle = mxfMuxNew(nullptr, &settings);
    if (handle == nullptr) _exit(1);
    int result = mxfMuxAddInputFile(handle, 0, inputs.video.c_str());
    result |= mxfMuxAddInputFile(handle, 0, inputs.sound.c_str());
    result |= mxfMuxAddOutputFile(handle, 0, output.c_str());
    if (result == 0) result = mxfMux(handle);
    result |= mxfMuxDone(handle, result);
    mxfMuxFree(handle);
    _exit(result == 0 ? 0 : 1);
  }
  return wait_for(child, start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the program (quiet or not) and the library job alternately, kRuns
// times each; reports both medians and their ratio.
void BM_SelvitMuxAgainstLibraryJob(benchmark::State& state) {
  const bool quiet = state.range(0) != 0;
  static const Inputs inputs;
  if (!inputs.made) {
    state.SkipWithError("ffmpeg could not make the inputs");
    return;
  }
  const std::string output = inputs.dir + "/x.mxf";
  std::vector<std::string> program = {SELVIT_MUX_PROGRAM, "-y", "-p", "xdcam-hd", "-o", output};
  if (quiet) program.push_back("-q");
  program.push_back(inputs.video);
  program.push_back(inputs.sound);
  for (auto _ : state) {
    std::vector<double> host, library, host_cpu, library_cpu;
    for (int run = 0; run < kRuns; ++run) {
      const Times by_program = time_program(program), by_library = time_library_job(inputs, output);
      if (by_program.wall < 0 || by_library.wall < 0) {
        state.SkipWithError("a job failed");
        return;
      }
      host.push_back(by_program.wall);
      host_cpu.push_back(by_program.cpu);
      library.push_back(by_library.wall);
      library_cpu.push_back(by_library.cpu);
    }
    state.counters["program_s"] = median(host);
    state.counters["library_s"] = median(library);
    state.counters["ratio"] = median(host) / median(library);
    state.counters["cpu_ratio"] = median(host_cpu) / median(library_cpu);
    state.SetIterationTime(median(host));
  }
  state.counters["input_MB"] =
      static_cast<double>(fs::file_size(inputs.video) + fs::file_size(inputs.sound)) / 1e6;
}

BENCHMARK(BM_SelvitMuxAgainstLibraryJob)
    ->ArgName("quiet")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
