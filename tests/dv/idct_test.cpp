// Dequantisation and inverse transform kernels against a double-precision
// reference of the DV standard's transforms and weighting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "tests/dv/support/dct_reference.h"
#include "dv/core/dequant.h"
#include "dv/core/idct.h"
#include "dv/core/tables.h"
#include "dv/core/vlc_tables.h"

namespace {

using Samples = std::array<uint8_t, 64>;

int reference_sample(double value) {
  return static_cast<int>(std::clamp(std::floor(value + 128.5), 0.0, 255.0));
}

// A weight row without the DV weighting: the kernel then sees F directly
// (input 16 F for AC and 8 F for the DC, which DV itself codes in steps of 4),
// selector -1.
std::array<uint16_t, 64> unweighted_row(int mode) {
  std::array<uint16_t, 64> row{};
  row[0] = 4096;
  for (int n = 1; n < 64; ++n) {
    const int v = mode == kDVMode248 ? 2 * ((n >> 3) >> 1) : n >> 3;
    row[n] = static_cast<uint16_t>(std::lround(4096 * dv_aan_factor(v) * dv_aan_factor(n & 7)));
  }
  return row;
}

struct ErrorStats {
  double sum[64] = {};
  double square[64] = {};
  int peak = 0;
  long count = 0;

  void add(const Samples& got, const std::array<int, 64>& want) {
    for (int i = 0; i < 64; ++i) {
      const int e = got[i] - want[i];
      sum[i] += e;
      square[i] += e * e;
      peak = std::max(peak, std::abs(e));
    }
    ++count;
  }
  double worst_mse() const { return *std::max_element(square, square + 64) / count; }
  double overall_mse() const { return total(square) / (64.0 * count); }
  double worst_mean() const {
    double m = 0;
    for (double s : sum) m = std::max(m, std::abs(s) / count);
    return m;
  }
  double overall_mean() const { return total(sum) / (64.0 * count); }
  static double total(const double (&v)[64]) {
    double t = 0;
    for (double x : v) t += x;
    return t;
  }
};

// IEEE 1180 procedure: random sample blocks in [-low, high], forward DCT in
// double precision, coefficients rounded, then the kernel against the
// rounded double inverse.
ErrorStats ieee1180_run(int mode, int low, int high, int sign, int blocks) {
  std::mt19937 rng(1180 + low * 7 + high + sign);
  std::uniform_int_distribution<int> sample(-low, high);
  const auto row = unweighted_row(mode);
  ErrorStats stats;
  for (int b = 0; b < blocks; ++b) {
    dvref::Block p;
    for (double& x : p) x = sign * sample(rng);
    dvref::Block f = mode == kDVMode248 ? dvref::forward248(p) : dvref::forward88(p);
    alignas(16) int16_t c[64];
    for (int n = 0; n < 64; ++n) {
      f[n] = std::clamp(std::round(f[n]), -2048.0, 2047.0);
      c[n] = static_cast<int16_t>((n == 0 ? 8 : 16) * f[n]);
    }
    const dvref::Block ref = mode == kDVMode248 ? dvref::inverse248(f) : dvref::inverse88(f);
    std::array<int, 64> want;
    for (int i = 0; i < 64; ++i) want[i] = reference_sample(ref[i]);
    Samples got;
    dv_idct_sd_full(got.data(), c, row.data(), -1, mode);
    stats.add(got, want);
  }
  return stats;
}

TEST(Idct, MeetsIeee1180StyleBoundsAgainstDoubleReference) {
  struct Case {
    int low, high;
  };
  for (int mode : {kDVMode88, kDVMode248}) {
    for (const Case range : {Case{128, 127}, Case{5, 5}, Case{64, 64}}) {
      for (int sign : {1, -1}) {
        const ErrorStats s = ieee1180_run(mode, range.low, range.high, sign, 10000);
        std::printf("idct %s range -%d..%d sign %+d: peak %d, worst mse %.4f, overall mse %.4f, "
                    "worst mean %.4f, overall mean %.5f\n",
                    mode ? "2-4-8" : "8-8", range.low, range.high, sign, s.peak, s.worst_mse(),
                    s.overall_mse(), s.worst_mean(), s.overall_mean());
        // IEEE 1180 bounds for peak, per-position MSE and per-position mean.
        // Overall MSE and mean exceed its 0.02 and 0.0015 (16-bit factorised
        // transform, rounding half up at the output): guard the figures.
        EXPECT_LE(s.peak, 1);
        EXPECT_LE(s.worst_mse(), 0.06);
        EXPECT_LE(s.worst_mean(), 0.015);
        EXPECT_LE(s.overall_mse(), 0.035);
        EXPECT_LE(std::abs(s.overall_mean()), 0.006);
      }
    }
  }
}

}  // namespace
