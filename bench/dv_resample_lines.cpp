// Time per line (one iteration) of each HD line resampler at the lengths the
// codec uses, and of its SSE2 path where the routine picks AVX2.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dv/output/resample.h"
#include "dv/output/resample_variants.h"

namespace {

void resample_line(benchmark::State& state, DVResampleLineFn resample, const DVResampleCoeffs* coeffs) {
  const auto n = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> source(n + 2 * kDVResampleGuardBytes);
  std::mt19937 random(1);
  for (auto& v : source) v = static_cast<uint8_t>(random());
  std::vector<uint8_t> destination(2 * n);
  for (auto _ : state) {
    resample(source.data() + kDVResampleGuardBytes, coeffs, n, destination.data());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  // Time per iteration is the time per line; items are output samples.
  state.SetItemsProcessed(int64_t(state.iterations()) *
                          (coeffs->outputs_per_period * n / coeffs->inputs_per_period));
}

BENCHMARK_CAPTURE(resample_line, 3to2, dv_resample_line_3to2, &kDVResampleCoeffs3to2)->Arg(1920)->Arg(960);
BENCHMARK_CAPTURE(resample_line, 4to3, dv_resample_line_4to3, &kDVResampleCoeffs4to3)
    ->Arg(1920)
    ->Arg(1280)
    ->Arg(960)
    ->Arg(640);
BENCHMARK_CAPTURE(resample_line, 2to3, dv_resample_line_2to3, &kDVResampleCoeffs2to3)->Arg(1280)->Arg(640);
BENCHMARK_CAPTURE(resample_line, 3to4, dv_resample_line_3to4, &kDVResampleCoeffs3to4)
    ->Arg(1440)
    ->Arg(960)
    ->Arg(720)
    ->Arg(480)
    ->Arg(240);

BENCHMARK_CAPTURE(resample_line, 3to2_sse2, kDVResample3to2Variants.sse2, &kDVResampleCoeffs3to2)->Arg(1920);
BENCHMARK_CAPTURE(resample_line, 4to3_sse2, kDVResample4to3Variants.sse2, &kDVResampleCoeffs4to3)->Arg(1920);
BENCHMARK_CAPTURE(resample_line, 2to3_sse2, kDVResample2to3Variants.sse2, &kDVResampleCoeffs2to3)->Arg(1280);
BENCHMARK_CAPTURE(resample_line, 3to4_sse2, kDVResample3to4Variants.sse2, &kDVResampleCoeffs3to4)->Arg(1440);

}  // namespace

BENCHMARK_MAIN();
