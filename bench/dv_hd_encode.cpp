// Frames per second of the DVCPRO HD 1080-line encoder from UYVY, at the
// coded width (direct fetch) and at 1920 (line preparation narrowing every
// row first), on one worker and on up to eight, beside FFmpeg's DV encoder
// (libavcodec, when built with it), which takes the coded width only, on the
// same picture in the same process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/dv_encode_bench.h"

namespace {

constexpr uint32_t kHeight = 1080;

struct Type {
  const char* name;
  uint32_t flags;
  uint32_t coded_width;
  int rate_num, rate_den;  // frame rate
};

const Type kTypes[] = {
    {"1080i50", kDVFlagEncodeHD | kDVFlagEncodeHD50Hz, 1440, 25, 1},
    {"1080i5994", kDVFlagEncodeHD, 1280, 30000, 1001},
};

// Natural-looking 4:2:2 content (smooth shapes, fine detail, noise) at any
// width, as planes.
struct Planes {
  uint32_t width;
  std::vector<uint8_t> y, cb, cr;  // chroma at half width
};

Planes make_picture(uint32_t width) {
  Planes p{width, std::vector<uint8_t>(width * kHeight), std::vector<uint8_t>(width / 2 * kHeight),
           std::vector<uint8_t>(width / 2 * kHeight)};
  std::mt19937 random(1);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Shapes scale with the width, so both widths show one picture.
      const double u = x * 1920.0 / width;
      const double r = std::hypot(u - 800.0, y - 500.0);
      const double shape = 70 * std::sin(r / 23.0) * std::exp(-r / 700.0) + 30 * std::sin(u / 7.0 + y / 11.0);
      p.y[y * width + x] =
          static_cast<uint8_t>(std::clamp(120 + shape + int(random() % 13) - 6, 16.0, 235.0));
      if (x % 2 == 0) {
        p.cb[y * width / 2 + x / 2] = static_cast<uint8_t>(128 + 40 * std::sin(u / 90.0));
        p.cr[y * width / 2 + x / 2] = static_cast<uint8_t>(128 + 40 * std::cos(y / 70.0 + u / 200.0));
      }
    }
  }
  return p;
}

std::vector<uint8_t> uyvy(const Planes& p) {
  std::vector<uint8_t> out(size_t{2} * p.width * kHeight);
  for (size_t i = 0; i < p.y.size(); i += 2) {
    out[2 * i] = p.cb[i / 2];
    out[2 * i + 1] = p.y[i];
    out[2 * i + 2] = p.cr[i / 2];
    out[2 * i + 3] = p.y[i + 1];
  }
  return out;
}

void set_rate(benchmark::State& state, int64_t frames) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Korvan(benchmark::State& state, const Type& t, uint32_t width, bool threaded) {
  set_rate(state,
           dv_bench_korvan_encode(state, uyvy(make_picture(width)), width, kHeight, t.flags, threaded));
}

#ifdef HAVE_LIBAVCODEC
void BM_FFmpeg(benchmark::State& state, const Type& t, int threads) {
  const Planes p = make_picture(t.coded_width);
  FFmpegDVEncoder encoder(static_cast<int>(t.coded_width), kHeight, AV_PIX_FMT_YUV422P,
                          AVRational{t.rate_den, t.rate_num}, threads);
  if (!encoder.ready()) {
    state.SkipWithError("libavcodec could not open its DV encoder");
    return;
  }
  AVFrame* input = encoder.frame();
  for (uint32_t y = 0; y < kHeight; ++y) {
    std::copy_n(p.y.begin() + y * p.width, p.width, input->data[0] + y * input->linesize[0]);
    std::copy_n(p.cb.begin() + y * p.width / 2, p.width / 2, input->data[1] + y * input->linesize[1]);
    std::copy_n(p.cr.begin() + y * p.width / 2, p.width / 2, input->data[2] + y * input->linesize[2]);
  }
  set_rate(state, encoder.run(state));
}
#endif

int register_all() {
  for (const Type& t : kTypes) {
    const std::string name = t.name;
    for (const uint32_t width : {t.coded_width, 1920u}) {
      const std::string at = name + "/" + std::to_string(width);
      benchmark::RegisterBenchmark(("Korvan/" + at + "/1_thread").c_str(), BM_Korvan, t, width, false)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("Korvan/" + at + "/all_threads").c_str(), BM_Korvan, t, width, true)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
#ifdef HAVE_LIBAVCODEC
    const std::string at = name + "/" + std::to_string(t.coded_width);
    benchmark::RegisterBenchmark(("FFmpeg/" + at + "/1_thread").c_str(), BM_FFmpeg, t, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("FFmpeg/" + at + "/8_threads").c_str(), BM_FFmpeg, t, 8)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
  }
  return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
