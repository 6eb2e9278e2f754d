// How far this machine lets a frame split into equal shares scale. One
// single-threaded decoder per processor, each pinned to its processor, runs
// first on each processor alone, then on all processors at once. A frame
// split into one equal share per processor waits for its slowest share, so
// over one worker it can at best scale by the processor count times the
// time alone over the slowest processor's time while all work. That ceiling
// is printed per 100 ms window (median, lowest, highest), beside our own
// decoder's scaling over the same time alone (its workers' median time for a
// frame, measured right after in the same process).
//
// Usage: bench_dv_processor_ceiling [seconds all at once (default 10)]
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/dv_encode_bench.h"
#include "korvan/korvan.h"

namespace {

using Clock = std::chrono::steady_clock;
using Frames = std::vector<std::vector<uint8_t>>;
using dv_bench::median, dv_bench::seconds_since;

constexpr int kFrames = 30;
constexpr int kMaxWorkers = 8;  // the codec's own cap
constexpr auto kWindow = std::chrono::milliseconds(100);

struct StreamType {
  const char* name;
  int width, height;
  const char* pixel_format;
};

const StreamType kTypes[] = {
    {"dv25_pal_420", 720, 576, "yuv420p"},
    {"dvhd_1080i50", 1440, 1080, "yuv422p"},
};

// A handle of our own decoding the clip's frames in turn, round and round.
struct Decoder {
  const StreamType& type;
  const Frames& frames;
  DVHandle* handle = DVNew();
  std::vector<uint8_t> picture = std::vector<uint8_t>(size_t(2) * type.width * type.height);
  size_t next = 0;

  Decoder(const StreamType& t, const Frames& f) : type(t), frames(f) {}
  ~Decoder() { DVDone(handle); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool decode_one(bool threaded) {
    const std::vector<uint8_t>& frame = frames[next++ % frames.size()];
    return DVDecompressBuffer(handle, frame.data(), uint32_t(frame.size()), picture.data(), 2 * type.width,
                              type.width, type.height, threaded ? 0 : kDVFlagSingleThread, kDVFourCC_UYVY, 0,
                              0) >= 1;
  }
  // Microseconds per frame over `seconds`.
  double time_per_frame(bool threaded, double seconds) {
    const auto start = Clock::now();
    int n = 0;
    while (seconds_since(start) < seconds && decode_one(threaded)) ++n;
    return n > 0 ? seconds_since(start) * 1e6 / n : 0;
  }
};

// Decodes on one worker until `until`. Per window of kWindow counted from
// `epoch`: microseconds per frame, 0 where the window saw no frame end.
std::vector<double> windows_of(Decoder& decoder, Clock::time_point epoch, Clock::time_point until) {
  std::vector<double> sum, count;
  auto last = Clock::now();
  while (last < until && decoder.decode_one(false)) {
    const auto now = Clock::now();
    const size_t w = size_t((now - epoch) / kWindow);
    if (w >= sum.size()) sum.resize(w + 1), count.resize(w + 1);
    sum[w] += std::chrono::duration<double, std::micro>(now - last).count();
    count[w] += 1;
    last = now;
  }
  for (size_t w = 0; w < sum.size(); ++w) sum[w] = count[w] > 0 ? sum[w] / count[w] : 0;
  return sum;
}

bool pin_to(int processor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

std::vector<int> processors() {
  cpu_set_t set;
  std::vector<int> list;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return list;
  for (int p = 0; p < CPU_SETSIZE && int(list.size()) < kMaxWorkers; ++p) {
    if (CPU_ISSET(p, &set)) list.push_back(p);
  }
  return list;
}

void measure(const StreamType& t, const Frames& frames, double seconds) {
  const std::vector<int> cpus = processors();
  const size_t n = cpus.size();
  std::vector<double> alone(n);
  for (size_t i = 0; i < n; ++i) {
    std::thread([&, i] {
      Decoder d(t, frames);
      if (pin_to(cpus[i])) alone[i] = d.time_per_frame(false, 1.0);
    }).join();
  }

  std::vector<std::vector<double>> loaded(n);
  const auto epoch = Clock::now();
  const auto until = epoch + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        Decoder d(t, frames);
        if (pin_to(cpus[i])) loaded[i] = windows_of(d, epoch, until);
      });
    }
    for (std::thread& th : threads) th.join();
  }

  // Whole windows only: the first and last may be partly empty.
  const double alone_typical = median(alone);
  std::vector<double> ceiling;
  size_t windows = loaded.empty() ? 0 : loaded[0].size();
  for (const std::vector<double>& l : loaded) windows = std::min(windows, l.size());
  for (size_t w = 1; w + 1 < windows; ++w) {
    double slowest = 0;
    bool every_processor = true;
    for (const std::vector<double>& l : loaded) {
      every_processor = every_processor && l[w] > 0;
      slowest = std::max(slowest, l[w]);
    }
    if (every_processor) ceiling.push_back(double(n) * alone_typical / slowest);
  }

  std::printf("%s testsrc2, %zu processors\n  %-26s", t.name, n, "processor");
  for (int p : cpus) std::printf(" %6d", p);
  std::printf("\n  %-26s", "alone, us/frame");
  for (double a : alone) std::printf(" %6.0f", a);
  std::printf("\n  %-26s", "all at once, us/frame");
  for (const std::vector<double>& l : loaded) {
    std::vector<double> filled;
    for (double v : l) {
      if (v > 0) filled.push_back(v);
    }
    std::printf(" %6.0f", median(filled));
  }
  if (ceiling.empty()) {
    std::printf("\n  too short for a whole window\n");
    return;
  }
  std::printf("\n  equal-share ceiling: median %.2f (windows: lowest %.2f, highest %.2f)\n", median(ceiling),
              *std::min_element(ceiling.begin(), ceiling.end()), *std::max_element(ceiling.begin(), ceiling.end()));

  // Over the same one-worker time as the ceiling: the caller's own processor
  // may be a slow one.
  Decoder ours(t, frames);
  std::vector<double> all;
  for (int r = 0; r < 5; ++r) all.push_back(ours.time_per_frame(true, 0.5));
  std::printf("  ours, %zu workers: %.0f us, %.2fx the median time alone\n", n, median(all),
              alone_typical / median(all));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  for (const StreamType& t : kTypes) {
    const Frames frames = dv_bench::ffmpeg_dv_frames(dv_bench::kContents[1], t.width, t.height, 25, 1,
                                                     t.pixel_format, kFrames);
    if (frames.empty()) {
      std::printf("%s: clip could not be made (is ffmpeg installed?)\n", t.name);
      continue;
    }
    measure(t, frames, seconds);
  }
  return 0;
}
