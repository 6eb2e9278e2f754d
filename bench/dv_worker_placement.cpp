// The placement of worker threads (moving a thread off a processor another
// share ran on, running a queued thread's share on the caller) against the
// plain protocol, in one process: blocks of frames alternate between the two,
// so that whatever else loads the machine loads both alike. Prints the
// median time per frame of each, per stream type and direction, at the
// processor count's workers (at most 8).
//
// Usage: bench_dv_worker_placement [rounds (default 20)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/dv_encode_bench.h"
#include "dv/core/threads.h"
#include "korvan/korvan.h"

namespace {

using dv_bench::median, dv_bench::seconds_since;
using Clock = std::chrono::steady_clock;

constexpr int kFramesPerBlock = 100;

struct StreamType {
  const char* name;
  uint32_t width, height;
  const char* pixel_format;
  uint32_t encode_flags;
};

const StreamType kTypes[] = {
    {"dv25_pal_420", 720, 576, "yuv420p", 0},
    {"dv50_pal", 720, 576, "yuv422p", kDVFlagEncode411 | kDVFlagEncode50Mbps},
};

// Seconds per frame of one block: decoding the frames in turn, or encoding
// the picture.
double decode_block(DVHandle* handle, const std::vector<std::vector<uint8_t>>& frames, std::vector<uint8_t>& picture,
                    const StreamType& t) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kFramesPerBlock; ++i) {
    const auto& f = frames[i % frames.size()];
    DVDecompressBuffer(handle, f.data(), static_cast<uint32_t>(f.size()), picture.data(),
                       static_cast<int32_t>(2 * t.width), t.width, t.height, 0, kDVFourCC_UYVY, 0, 0);
  }
  return seconds_since(start) / kFramesPerBlock;
}

double encode_block(DVHandle* handle, const std::vector<uint8_t>& picture, std::vector<uint8_t>& frame,
                    const StreamType& t) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kFramesPerBlock; ++i) {
    DVCompressBuffer(handle, picture.data(), static_cast<int32_t>(2 * t.width), frame.data(), 0, t.width, t.height,
                     0, t.encode_flags, kDVFourCC_UYVY);
  }
  return seconds_since(start) / kFramesPerBlock;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::printf("%d workers, %d rounds of %d frames per variant\n", dv_get_cpu_count(), rounds, kFramesPerBlock);
  std::printf("%-14s %-7s %12s %12s %8s\n", "stream type", "", "placed us", "plain us", "gain");
  for (const StreamType& t : kTypes) {
    const auto frames = dv_bench::ffmpeg_dv_frames(dv_bench::kContents[1], static_cast<int>(t.width),
                                                   static_cast<int>(t.height), 25, 1, t.pixel_format, 10);
    if (frames.empty()) {
      std::printf("%s: ffmpeg made no frames\n", t.name);
      continue;
    }
    std::vector<uint8_t> picture(size_t{2} * t.width * t.height);
    std::vector<uint8_t> frame(576000);
    DVHandle* handle = DVNew();
    decode_block(handle, frames, picture, t);  // starts the threads, fills the caches
    for (const bool decode : {true, false}) {
      std::vector<double> placed, plain;
      for (int r = 0; r < rounds; ++r) {
        for (const bool on : {r % 2 == 0, r % 2 != 0}) {
          dv_set_worker_placement(on);
          const double s = decode ? decode_block(handle, frames, picture, t) : encode_block(handle, picture, frame, t);
          (on ? placed : plain).push_back(s);
        }
      }
      const double a = median(placed) * 1e6, b = median(plain) * 1e6;
      std::printf("%-14s %-7s %12.1f %12.1f %7.1f%%\n", t.name, decode ? "decode" : "encode", a, b,
                  100.0 * (b - a) / b);
    }
    dv_set_worker_placement(true);
    DVDone(handle);
  }
  return 0;
}
