// A host decoding or encoding at the stream's own rate, as a server does for
// each of many streams: one frame every 40 ms (25 frames a second) through a
// handle with its workers and, 20 ms later each time, through a handle on one
// thread, so that whatever else loads the machine loads both alike. Prints
// the processor time each handle costs per frame (the calling thread's
// processor-time clock around each call, plus every worker thread's clock
// over the whole run: the time workers spend between frames counts too) and
// the median time inside the call. Between frames the workers should cost
// nothing.
//
// Usage: bench_dv_paced [frames a second (default 25)] [frames (default 75)]
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/dv_encode_bench.h"
#include "dv/core/handle.h"
#include "dv/core/threads.h"
#include "korvan/korvan.h"

namespace {

using Clock = std::chrono::steady_clock;
using dv_bench::median, dv_bench::seconds_since;

constexpr uint32_t kWidth = 720, kHeight = 576;

double clock_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor time of the handle's worker threads (the pool of one direction).
template <class Worker>
double workers_seconds(const Worker* pool) {
  double total = 0;
  for (uint32_t i = 1; i < kDVMaxWorkers; ++i) {
    clockid_t clock;
    if (pool[i].thread_started && pthread_getcpuclockid(pool[i].thread, &clock) == 0) total += clock_seconds(clock);
  }
  return total;
}

// One handle's figures over the run.
struct Handle {
  DVHandle* handle = DVNew();
  uint32_t flags;
  double caller_seconds = 0;
  std::vector<double> calls;

  explicit Handle(uint32_t f) : flags(f) {}
  ~Handle() { DVDone(handle); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  template <class Call>
  void timed(Call call) {
    const double cpu = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
    const Clock::time_point start = Clock::now();
    call(handle, flags);
    calls.push_back(seconds_since(start));
    caller_seconds += clock_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
  }
};

void report(const char* direction, const char* how, double cpu_seconds, int frames, const std::vector<double>& calls) {
  std::printf("%-8s %-10s %18.3f %12.3f\n", direction, how, cpu_seconds * 1e3 / frames, median(calls) * 1e3);
}

// Calls `call` on both handles at the rate, half a period apart, `frames`
// times each, after one frame on each that starts the threads.
template <class Call>
void paced(const char* direction, int rate, int frames, Call call) {
  Handle threaded(0), single(kDVFlagSingleThread);
  const auto workers = [&] {
    return direction[0] == 'd' ? workers_seconds(threaded.handle->decoder_pool)
                               : workers_seconds(threaded.handle->encoder_pool);
  };
  call(threaded.handle, threaded.flags);
  call(single.handle, single.flags);
  const auto half = std::chrono::nanoseconds(500000000 / rate);
  Clock::time_point tick = Clock::now() + half;
  std::this_thread::sleep_until(tick);
  const double workers_start = workers();
  for (int i = 0; i < frames; ++i) {
    threaded.timed(call);
    std::this_thread::sleep_until(tick += half);
    single.timed(call);
    std::this_thread::sleep_until(tick += half);
  }
  report(direction, "workers", threaded.caller_seconds + workers() - workers_start, frames, threaded.calls);
  report(direction, "1 thread", single.caller_seconds, frames, single.calls);
}

}  // namespace

int main(int argc, char** argv) {
  const int rate = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 75;
  const auto clip = dv_bench::ffmpeg_dv_frames(dv_bench::kContents[1], kWidth, kHeight, 25, 1, "yuv420p", 10);
  if (clip.empty()) {
    std::fprintf(stderr, "ffmpeg made no frames\n");
    return 1;
  }
  std::vector<uint8_t> picture(size_t{2} * kWidth * kHeight);
  std::vector<uint8_t> dv(576000);
  // The encoder codes the decoded picture.
  DecompressBuffer_DV(clip[0].data(), static_cast<uint32_t>(clip[0].size()), picture.data(), 2 * kWidth, kWidth,
                      kHeight, 0, kDVFourCC_UYVY, 0, 0);

  std::printf("DV25 PAL 4:2:0 <-> UYVY, %d frames at %d a second, %d workers\n", frames, rate, dv_get_cpu_count());
  std::printf("%-8s %-10s %18s %12s\n", "", "", "CPU ms per frame", "call ms");
  size_t next = 0;
  paced("decode", rate, frames, [&](DVHandle* handle, uint32_t flags) {
    const auto& frame = clip[next++ % clip.size()];
    DVDecompressBuffer(handle, frame.data(), static_cast<uint32_t>(frame.size()), picture.data(), 2 * kWidth, kWidth,
                       kHeight, flags, kDVFourCC_UYVY, 0, 0);
  });
  paced("encode", rate, frames, [&](DVHandle* handle, uint32_t flags) {
    DVCompressBuffer(handle, picture.data(), 2 * kWidth, dv.data(), 0, kWidth, kHeight, 0, flags, kDVFourCC_UYVY);
  });
  return 0;
}
