// Memory of an XDCAM HD job whose sound ends long before its picture: ten
// minutes of MPEG-2 422P@HL 1080i25 (one ffmpeg GOP handed out over and over
// by a host bufstream, so no ten-minute encode is needed) with two seconds of
// stereo WAV. Every picture after the sound's end is written with silence
// beside it as it comes, so the peak stays that of a few edit units.
// peak_rss_MB is this process's peak resident size after the job; the
// output goes to /dev/null.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

constexpr uint64_t kPictures = 10 * 60 * 25;
constexpr uint64_t kPicturesPerGop = 12;

bool make_inputs(const std::string& dir, std::vector<uint8_t>* gop, std::string* wav) {
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  const std::string m2v = dir + "/gop.m2v";
  *wav = dir + "/two_seconds.wav";
  if (std::system((ff + "-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 12 -c:v mpeg2video "
                        "-pix_fmt yuv422p -profile:v 0 -level:v 2 -b:v 50M -maxrate 50M -bufsize 9000000 "
                        "-g 12 -bf 2 -flags +ilme+ildct -top 1 -f mpeg2video " +
                        m2v)
                           .c_str()) != 0 ||
      std::system((ff + "-f lavfi -i sine=d=2:r=48000 -ac 2 -c:a pcm_s16le " + *wav).c_str()) != 0)
    return false;
  std::ifstream in(m2v, std::ios::binary);
  gop->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !gop->empty();
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void BM_XdcamTenMinutesTwoSecondsOfSound(benchmark::State& state) {
  char pattern[] = "/tmp/bench_short_sound_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return state.SkipWithError("no temporary folder");
  const std::string dir = pattern;
  std::vector<uint8_t> gop;
  std::string wav;
  if (!make_inputs(dir, &gop, &wav)) {
    std::filesystem::remove_all(dir);
    return state.SkipWithError("inputs could not be made (ffmpeg missing?)");
  }
  uint64_t bytes = 0;
  for (auto _ : state) {
    bench::LoopedClip looped(gop, uint64_t{gop.size()} * (kPictures / kPicturesPerGop));
    bytes += looped.left;
    bufstream video = bench::looped_clip_stream(looped);
    mxf_m_settings settings;
    mxfMuxDefaults(&settings, 32);
    mxf_mux_handle* handle = mxfMuxNew(nullptr, &settings);
    if (handle == nullptr) return state.SkipWithError("no handle");
    int result = mxfMuxAddInputFileBS(handle, 0, &video);
    result |= mxfMuxAddInputFile(handle, 0, wav.c_str());
    result |= mxfMuxAddOutputFile(handle, 0, "/dev/null");
    if (result == 0) result = mxfMux(handle);
    result |= mxfMuxDone(handle, result);
    mxfMuxFree(handle);
    if (result != 0) return state.SkipWithError("job failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["peak_rss_MB"] = peak_rss_mb();
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_XdcamTenMinutesTwoSecondsOfSound)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
