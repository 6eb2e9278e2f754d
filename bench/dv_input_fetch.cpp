// Input converter throughput: every macroblock of one SD frame fetched and
// converted from each family of source variants, in frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dv/core/placement.h"
#include "dv/input/input_converters.h"

namespace {

// Times one converter's fetches over one SD frame of random bytes. The converter is created and
// configured once before the timed loop, so an iteration costs only the fetches at the stream
// type's placements. Iterations per second are therefore frames per second.
void fetch_frame(benchmark::State& state, DVInputConverterFactory factory, int bytes_per_pixel,
                 uint32_t stream_type) {
  const uint32_t height = (stream_type & kDVStreamBit525) ? 480 : 576;
  // Rows are packed without padding, for example 720 * 4 = 2880 bytes for a four-byte format.
  const int32_t stride = 720 * bytes_per_pixel;
  std::vector<uint8_t> picture(static_cast<size_t>(stride) * height);
  std::mt19937 random(7);
  for (uint8_t& byte : picture) byte = static_cast<uint8_t>(random());

  DVInputConverter* conv = factory(0, stream_type);
  if (!conv || conv->configure(conv, picture.data(), stride, 720, height) != 0) {
    state.SkipWithError("configure failed");
    return;
  }
  // The stream type selects both the table and its length, so both lookups must use the same
  // value.
  const DVMacroblockPosition* placement = kDVMacroblockPlacement[stream_type];
  const uint32_t count = dv_placement_set_size(stream_type);
  DVMacroblock mb;
  for (auto _ : state) {
    for (uint32_t i = 0; i < count; ++i) {
      conv->fetch_macroblock(conv, placement[i].x, placement[i].y, &mb);
      // Nothing reads the macroblock, so without this the compiler could drop work whose result is
      // unused.
      benchmark::DoNotOptimize(mb);
    }
  }
  conv->destroy(conv);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Each use registers two benchmarks, such as uyvy_420 and uyvy_dv50; the caller supplies the final
// semicolon.
#define DV_INPUT_BENCH(name, factory, bpp)                                   \
  BENCHMARK_CAPTURE(fetch_frame, name##_420, factory, bpp, kDVStream420_625); \
  BENCHMARK_CAPTURE(fetch_frame, name##_dv50, factory, bpp, kDVStream50_625)

DV_INPUT_BENCH(uyvy, dv_create_input_converter_uyvy, 2);
DV_INPUT_BENCH(yuy2_unclamped, dv_create_input_converter_yuy2_unclamped, 2);
DV_INPUT_BENCH(vuya, dv_create_input_converter_vuya, 4);
DV_INPUT_BENCH(vuya_over_black, dv_create_input_converter_vuya_over_black, 4);
DV_INPUT_BENCH(bgr3, dv_create_input_converter_bgr3, 3);
DV_INPUT_BENCH(bgr4_studio, dv_create_input_converter_bgr4_studio, 4);
DV_INPUT_BENCH(bgra_over_black, dv_create_input_converter_bgra_over_black, 4);

}  // namespace

BENCHMARK_MAIN();
