// Memory of the H.264 stream parser on streams whose only key frame is the
// first (x264, one group of 400, 1,600 and 6,400 pictures, made by ffmpeg
// once and kept in /dev/shm or $TMPDIR): the most bytes the parser held
// (given to it and not yet handed on as samples) in the engine's 64 KB
// chunks, which stays flat as the stream grows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "mux/engine/sample_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kChunk = 65536;

std::string Dir() {
  struct stat info {};
  if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode)) return "/dev/shm/mux_h264_bench";
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/mux_h264_bench";
}

// The stream of that many pictures, made when missing; empty when ffmpeg
// fails.
Bytes OneKeyFrameStream(int64_t pictures) {
  const std::string path = Dir() + "/one_key_frame_" + std::to_string(pictures) + ".h264";
  std::ifstream existing(path, std::ios::binary);
  if (!existing) {
    const std::string command = "mkdir -p " + Dir() +
                                " && ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                "testsrc2=size=640x360:rate=25 -frames:v " + std::to_string(pictures) +
                                " -c:v libx264 -preset ultrafast -x264-params keyint=infinite:scenecut=0 -f h264 " +
                                path;
    if (std::system(command.c_str()) != 0) return {};
    existing.open(path, std::ios::binary);
  }
  return Bytes(std::istreambuf_iterator<char>(existing), std::istreambuf_iterator<char>());
}

void OneKeyFrame(benchmark::State& state) {
  const Bytes data = OneKeyFrameStream(state.range(0));
  if (data.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  BufferTrackDescriptor track;
  track.track_id = 1;
  track.handler = kHandlerVideo;
  track.codec = kCodecH264;
  track.time_scale = 25000;
  uint64_t most_held = 0;
  int64_t samples = 0;
  for (auto _ : state) {
    CBuffersManager manager;
    CBuffer* buffer = manager.SetUpTrack(track, 400000);
    uint64_t handed_on = 0;
    samples = 0;
    for (size_t at = 0; at < data.size(); at += kChunk) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, data.size() - at));
      manager.AddData(track.track_id, data.data() + at, n, kTimeUnknown, kTimeUnknown);
      while (auto sample = buffer->TakeFront()) {
        handed_on += static_cast<uint64_t>(sample->size());
        ++samples;
      }
      most_held = std::max<uint64_t>(most_held, at + n - std::min<uint64_t>(at + n, handed_on));
    }
    manager.FlushAll();
    while (auto sample = buffer->TakeFront()) ++samples;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["stream KB"] = static_cast<double>(data.size()) / 1024;
  state.counters["most held KB"] = static_cast<double>(most_held) / 1024;
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(OneKeyFrame)->Arg(400)->Arg(1600)->Arg(6400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
