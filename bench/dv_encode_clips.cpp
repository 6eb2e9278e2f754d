// Our encoder alone on a clip that ffmpeg makes (the contents of
// bench_dv_table), for profiling: `perf stat` or `perf record` around it
// measures the encoder with no other codec in the process.
//
// Usage: bench_dv_encode_clips type content [passes (default 10)] [threads (default 1)] [DV file]
//   (the DV file receives the frames of the first pass, to compare builds' output)
//   type: dv25_420 dv25_411 dv25_411_525 dv50 dv50_525 hd720 hd1080 hd1080_60
//   content: gradients testsrc2 mandelnoise
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/dv_encode_bench.h"
#include "korvan/korvan.h"

namespace {

constexpr int kFrames = 20;

struct Type {
  const char* name;
  int width, height;
  int rate_num, rate_den;
  uint32_t flags;
};

const Type kTypes[] = {
    {"dv25_420", 720, 576, 25, 1, 0},
    {"dv25_411", 720, 576, 25, 1, kDVFlagEncode411},
    {"dv25_411_525", 720, 480, 30000, 1001, kDVFlagEncode411},
    {"dv50", 720, 576, 25, 1, kDVFlagEncode411 | kDVFlagEncode50Mbps},
    {"dv50_525", 720, 480, 30000, 1001, kDVFlagEncode411 | kDVFlagEncode50Mbps},
    {"hd720", 960, 720, 50, 1, kDVFlagEncodeHD | kDVFlagEncodeHD50Hz},
    {"hd1080", 1440, 1080, 25, 1, kDVFlagEncodeHD | kDVFlagEncodeHD50Hz},
    {"hd1080_60", 1280, 1080, 30000, 1001, kDVFlagEncodeHD},
};

using dv_bench::Content;
using dv_bench::kContents;

std::vector<std::vector<uint8_t>> make_clip(const Type& t, const Content& c) {
  char graph[256], command[512];
  std::snprintf(graph, sizeof graph, c.source, t.width, t.height, t.rate_num, t.rate_den, t.width,
                t.height);
  std::snprintf(command, sizeof command,
                "ffmpeg -nostdin -v error -f lavfi -i '%s' -frames:v %d -pix_fmt uyvy422 -fflags +bitexact "
                "-f rawvideo -",
                graph, kFrames);
  std::vector<std::vector<uint8_t>> frames;
  FILE* pipe = popen(command, "r");
  if (!pipe) return frames;
  std::vector<uint8_t> frame(size_t(2) * t.width * t.height);
  while (frames.size() < kFrames && std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
    frames.push_back(frame);
  }
  pclose(pipe);
  return frames;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s type content [passes] [threads]\n", argv[0]);
    return 2;
  }
  const Type* type = nullptr;
  for (const Type& t : kTypes) {
    if (std::strcmp(t.name, argv[1]) == 0) type = &t;
  }
  const Content* content = nullptr;
  for (const Content& c : kContents) {
    if (std::strcmp(c.name, argv[2]) == 0) content = &c;
  }
  if (!type || !content) {
    std::fprintf(stderr, "unknown type or content\n");
    return 2;
  }
  const int passes = argc > 3 ? std::atoi(argv[3]) : 10;
  const bool threaded = argc > 4 && std::atoi(argv[4]) > 1;
  FILE* dv_file = argc > 5 ? std::fopen(argv[5], "wb") : nullptr;
  const std::vector<std::vector<uint8_t>> clip = make_clip(*type, *content);
  if (clip.size() != kFrames) {
    std::fprintf(stderr, "clip could not be made (is ffmpeg installed?)\n");
    return 1;
  }
  std::vector<uint8_t> frame(576000);
  const uint32_t flags = type->flags | (threaded ? 0 : kDVFlagSingleThread);
  DVHandle* handle = DVNew();
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = process_cpu_seconds();
  for (int p = 0; p < passes; ++p) {
    for (const std::vector<uint8_t>& f : clip) {
      const int32_t bytes = DVCompressBuffer(handle, f.data(), 2 * type->width, frame.data(), 0, type->width,
                                             type->height, 0, flags, kDVFourCC_UYVY);
      if (bytes <= 0) {
        std::fprintf(stderr, "encode failed\n");
        return 1;
      }
      if (dv_file && p == 0) std::fwrite(frame.data(), 1, static_cast<size_t>(bytes), dv_file);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = process_cpu_seconds() - cpu_start;
  if (dv_file) std::fclose(dv_file);
  DVDone(handle);
  const int frames = passes * kFrames;
  // CPU time is the steadier figure on a busy machine.
  std::printf("%s %s: %.1f frames/s, %.3f CPU ms/frame\n", type->name, content->name, frames / seconds,
              1000 * cpu / frames);
  return 0;
}
