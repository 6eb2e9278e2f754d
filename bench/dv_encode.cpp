// Frames per second of the encoder from UYVY, 625/50 DV25 (4:2:0) and DV50,
// on one worker and on up to eight, beside FFmpeg's DV encoder (libavcodec,
// when built with it) on the same picture in the same process. The picture
// is synthetic but natural-looking: smooth shapes, fine detail and noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/dv_encode_bench.h"

namespace {

// The width must be even, because chroma is averaged over pairs of pixels within a row.
constexpr uint32_t kWidth = 720, kHeight = 576;
// Must stay non-zero: register_all tells DV50 from DV25 by whether any flag is set.
constexpr uint32_t kFlagDV50 = kDVFlagEncode411 | kDVFlagEncode50Mbps;

// Planes of the picture: luma and full-resolution chroma.
struct Planes {
  std::vector<uint8_t> y, cb, cr;
};

// Built once and shared, so both encoders get the same content. The element for column x of row y
// is at y * kWidth + x in all three planes.
const Planes& picture() {
  static const Planes planes = [] {
    Planes p;
    p.y.resize(kWidth * kHeight);
    p.cb.resize(kWidth * kHeight);
    p.cr.resize(kWidth * kHeight);
    // A fixed seed gives the same noise in every run, which keeps results comparable.
    std::mt19937 random(1);
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        // The double constants matter: x and y are unsigned, and subtracting an integer 300 from a
        // smaller x would wrap around.
        const double r = std::hypot(x - 300.0, y - 260.0);
        const double shape = 70 * std::sin(r / 23.0) * std::exp(-r / 400.0) + 30 * std::sin(x / 7.0 + y / 11.0);
        const size_t i = y * kWidth + x;
        // The noise is converted to int before 6 is taken off, giving -6 to 6 instead of a wrapped
        // unsigned value. The sum lies within 120 plus or minus 106 before it is clamped to
        // 16..235.
        p.y[i] = static_cast<uint8_t>(std::clamp(120 + shape + int(random() % 13) - 6, 16.0, 235.0));
        // Chroma swings by 40 around 128, from 88 to 168, so it needs no clamp.
        p.cb[i] = static_cast<uint8_t>(128 + 40 * std::sin(x / 90.0));
        p.cr[i] = static_cast<uint8_t>(128 + 40 * std::cos(y / 70.0 + x / 200.0));
      }
    }
    return p;
  }();
  return planes;
}

std::vector<uint8_t> uyvy_picture() {
  const Planes& p = picture();
  std::vector<uint8_t> out(kWidth * kHeight * 2);
  // Each step writes two pixels as four bytes, Cb Y Cr Y: i = 2 fills bytes 4 to 7. The added 1
  // rounds halves up, so 100 and 101 average to 101.
  for (uint32_t i = 0; i < kWidth * kHeight; i += 2) {
    out[2 * i] = static_cast<uint8_t>((p.cb[i] + p.cb[i + 1] + 1) / 2);
    out[2 * i + 1] = p.y[i];
    out[2 * i + 2] = static_cast<uint8_t>((p.cr[i] + p.cr[i + 1] + 1) / 2);
    out[2 * i + 3] = p.y[i + 1];
  }
  return out;
}

void set_rate(benchmark::State& state, int64_t frames) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Korvan(benchmark::State& state, uint32_t type_flags, bool threaded) {
  // The picture is an argument, so it is built before the timed loop starts.
  set_rate(state, dv_bench_korvan_encode(state, uyvy_picture(), kWidth, kHeight, type_flags, threaded));
}

#ifdef HAVE_LIBAVCODEC
void BM_FFmpeg(benchmark::State& state, bool dv50, int threads) {
  const Planes& p = picture();
  FFmpegDVEncoder encoder(kWidth, kHeight, dv50 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P, AVRational{1, 25},
                          threads);
  // Must be checked before the planes are touched, as the frame's buffer is allocated as part of
  // becoming ready.
  if (!encoder.ready()) {
    state.SkipWithError("libavcodec could not open its DV encoder");
    return;
  }
  AVFrame* input = encoder.frame();
  // The same picture, its chroma averaged to the encoder's layout.
  const uint32_t chroma_rows = dv50 ? kHeight : kHeight / 2;
  for (uint32_t y = 0; y < kHeight; ++y) {
    // Copied row by row because linesize may be larger than the width.
    std::copy_n(p.y.begin() + y * kWidth, kWidth, input->data[0] + y * input->linesize[0]);
  }
  for (uint32_t y = 0; y < chroma_rows; ++y) {
    for (uint32_t x = 0; x < kWidth / 2; ++x) {
      // For 4:2:0, output row 10 averages source rows 20 and 21, four samples in all; for 4:2:2 it
      // takes row 10 alone and two samples. The divisor 2 * rows matches both cases.
      const uint32_t row = dv50 ? y : 2 * y;
      const uint32_t rows = dv50 ? 1 : 2;
      int cb = 0, cr = 0;
      for (uint32_t r = 0; r < rows; ++r) {
        const size_t i = (row + r) * kWidth + 2 * x;
        cb += p.cb[i] + p.cb[i + 1];
        cr += p.cr[i] + p.cr[i + 1];
      }
      input->data[1][y * input->linesize[1] + x] = static_cast<uint8_t>(cb / (2 * rows));
      input->data[2][y * input->linesize[2] + x] = static_cast<uint8_t>(cr / (2 * rows));
    }
  }
  // The frame is filled once; run() sends it again in each iteration with a new timestamp.
  set_rate(state, encoder.run(state));
}
#endif

int register_all() {
  struct Type {
    const char* name;
    uint32_t flags;
  };
  for (const Type& t : {Type{"dv25_pal_420", 0}, Type{"dv50_pal", kFlagDV50}}) {
    const std::string name = t.name;
    benchmark::RegisterBenchmark(("korvan/" + name + "/1").c_str(), BM_Korvan, t.flags, false)->UseRealTime();
    benchmark::RegisterBenchmark(("korvan/" + name + "/threads").c_str(), BM_Korvan, t.flags, true)->UseRealTime();
#ifdef HAVE_LIBAVCODEC
    // The FFmpeg side takes a bool where our encoder takes flags; DV25 is the entry with none set.
    const bool dv50 = t.flags != 0;
    benchmark::RegisterBenchmark(("ffmpeg/" + name + "/1").c_str(), BM_FFmpeg, dv50, 1)->UseRealTime();
    benchmark::RegisterBenchmark(("ffmpeg/" + name + "/8").c_str(), BM_FFmpeg, dv50, 8)->UseRealTime();
#endif
  }
  return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
