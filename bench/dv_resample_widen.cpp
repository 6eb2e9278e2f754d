// Frames per second of DVCPRO HD 1080-line decoding widened to 1920 x 1080
// on one worker and on the full pool (up to eight), next to the direct
// decode at the coded width, and the widening line pass on its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dv/core/threads.h"
#include "dv/output/hd_widen.h"
#include "dv/output/packed422_kernels.h"
#include "korvan/korvan.h"

namespace {

// Measures decoding of two 1080-line frames, widened or at coded width, and the widening pass
// without a decoder. The benchmark argument indexes g_frames, whose bytes ffmpeg fills on first
// use and later benchmarks reuse. Four thin wrappers share decode and differ only in width and
// threading flag, while line_pass drives the output converter directly.
struct HdFrame {
  const char* name;
  const char* encode;  // ffmpeg options for one frame of this type
  uint32_t coded_width;
  std::vector<uint8_t> bytes;
};

// Not const, because frame_for stores the coded bytes here; an empty vector means not made yet.
HdFrame g_frames[] = {
    {"1080i50", "-s 1440x1080 -r 25", 1440, {}},
    {"1080i5994", "-s 1280x1080 -r 30000/1001", 1280, {}},
};

// One frame of natural-looking detail, coded by ffmpeg.
std::vector<uint8_t> make_frame(const HdFrame& frame) {
  const std::string command = std::string(
                                  "ffmpeg -nostdin -v error -f lavfi -i mandelbrot=size=1920x1080:rate=25 "
                                  "-frames:v 1 -c:v dvvideo -pix_fmt yuv422p ") +
                              frame.encode + " -f dv -";
  std::vector<uint8_t> bytes;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    uint8_t chunk[65536];
    // fread returns 0 at the end of the pipe, so a command that fails without output leaves the
    // vector empty, which frame_for reports.
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    pclose(pipe);
  }
  return bytes;
}

// Returns null after marking the benchmark as skipped, so callers must return at once. The pointer
// stays valid because g_frames never changes size.
const HdFrame* frame_for(benchmark::State& state) {
  HdFrame& frame = g_frames[state.range(0)];
  if (frame.bytes.empty()) frame.bytes = make_frame(frame);
  if (frame.bytes.empty()) {
    state.SkipWithError("ffmpeg could not make the DVCPRO HD frame");
    return nullptr;
  }
  state.SetLabel(frame.name);
  return &frame;
}

// A width of 0 means the frame's coded width: 1440 gives rows of 2880 bytes and a picture of
// 3110400.
void decode(benchmark::State& state, uint32_t width, uint32_t flags) {
  const HdFrame* frame = frame_for(state);
  if (!frame) return;
  const uint32_t w = width ? width : frame->coded_width;
  std::vector<uint8_t> picture(size_t{2} * w * 1080);
  // The handle outlives all iterations, so creating and freeing it stays outside the timing.
  const std::unique_ptr<DVHandle, void (*)(DVHandle*)> handle(DVNew(), DVDone);
  for (auto _ : state) {
    const int32_t result =
        DVDecompressBuffer(handle.get(), frame->bytes.data(), uint32_t(frame->bytes.size()), picture.data(),
                           int32_t(2 * w), w, 1080, flags, kDVFourCC_UYVY, 0, 0);
    if (result != 1) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(picture.data());
  }
  state.counters["workers"] = dv_worker_count(flags);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void widened_one_worker(benchmark::State& state) {
  decode(state, 1920, kDVFlagSingleThread);
}
void widened_pool(benchmark::State& state) {
  decode(state, 1920, 0);
}
void direct_one_worker(benchmark::State& state) {
  decode(state, 0, kDVFlagSingleThread);
}
void direct_pool(benchmark::State& state) {
  decode(state, 0, 0);
}

// The widening line pass alone over a stored frame, on one thread.
void line_pass(benchmark::State& state) {
  const HdFrame* frame = frame_for(state);
  if (!frame) return;
  // The type must match the coded width, as the buffer fill and store positions below depend on
  // the same choice.
  const uint32_t type = frame->coded_width == 1440 ? kDVStream1080_50 : kDVStream1080_60;
  std::vector<uint8_t> picture(size_t{2} * 1920 * 1080);
  DVOutputConverter* c = dv_create_output_converter_uyvy(0, type, 0, 0);
  c->configure(c, picture.data(), 2 * 1920, 1920, 1080);
  // Every area stored: a mid-grey work buffer.
  std::memset(
      c->aligned_work_buffer, 128,
      frame->coded_width == 1440 ? kDVHdWidening1080i50.planes_end() : kDVHdWidening1080i60.planes_end());
  DVMacroblock mb{};
  // Sixteen-line rows end at 1072 (67 * 16), leaving eight lines. The loop after this one covers
  // those in steps of 32 pixels, so a width of 1440 takes 67 * 90 + 45 = 6075 stores.
  for (uint32_t y = 0; y < 1072; y += 16) {
    for (uint32_t x = 0; x < frame->coded_width; x += 16) c->store_macroblock(c, x, y, &mb);
  }
  for (uint32_t x = 0; x < frame->coded_width; x += 32) c->store_macroblock(c, x, 1072, &mb);
  for (auto _ : state) {
    // Nothing is stored inside the loop, so each pass converts the same work buffer.
    c->convert_lines(c, 0, 1080);
    benchmark::DoNotOptimize(picture.data());
  }
  c->destroy(c);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The range 0 to 1 must match the entries of g_frames. Wall time is used because the calling
// thread's processor time would miss the pool's workers; line_pass runs on one thread and does
// without it.
BENCHMARK(widened_one_worker)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(widened_pool)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(direct_one_worker)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(direct_pool)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(line_pass)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
