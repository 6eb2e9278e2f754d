// Line resamplers: every output against a direct evaluation of the
// polyphase formulas, phase positions and orientation on a ramp, flat lines,
// the mirrored guard bytes, centre alignment and writes confined to the
// output.
#include "dv/output/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dv/output/resample_variants.h"

namespace {

struct Ratio {
  const char* name;
  DVResampleLineFn resample;
  const DVResampleVariants* variants;
  const DVResampleCoeffs* coeffs;
  uint32_t in;                    // inputs per period
  uint32_t out;                   // outputs per period
  std::vector<uint32_t> lengths;  // every length a caller passes, and the smallest allowed
  // Output j sits at input position (position_scale * j + position_offset) / position_den.
  int position_scale, position_offset, position_den;
};

const std::vector<Ratio>& ratios() {
  static const std::vector<Ratio> all = {
      {"3to2",
       dv_resample_line_3to2,
       &kDVResample3to2Variants,
       &kDVResampleCoeffs3to2,
       3,
       2,
       {1920, 960, 24},
       6,
       1,
       4},
      {"4to3",
       dv_resample_line_4to3,
       &kDVResample4to3Variants,
       &kDVResampleCoeffs4to3,
       4,
       3,
       {1280, 640, 1920, 960, 16},
       4,
       1,
       3},
      {"2to3",
       dv_resample_line_2to3,
       &kDVResample2to3Variants,
       &kDVResampleCoeffs2to3,
       2,
       3,
       {1280, 640, 16},
       4,
       -1,
       6},
      {"3to4",
       dv_resample_line_3to4,
       &kDVResample3to4Variants,
       &kDVResampleCoeffs3to4,
       3,
       4,
       {960, 480, 240, 1440, 720, 24},
       6,
       -1,
       8},
  };
  return all;
}

// The kernels as the formulas write them, offset d = -10..10 at index d + 10.
using Kernel = std::array<int, 21>;
// clang-format off
const Kernel kA{63, 118, -392, 303, 448, -1295, 932, 1368, -4291, 4066, 20779, 13753, -2841, -1691, 2247, -776, -540, 740, -245, -154, 176};
const Kernel kD{-34, 0, 173, -428, 493, 0, -1162, 2507, -2840, 0, 22086, 15520, -4193, 0, 1536, -1431, 663, 0, -254, 198, -66};
const Kernel kE{-69, 111, 0, -359, 810, -881, 0, 2056, -4823, 7237, 24604, 7237, -4823, 2056, 0, -881, 810, -359, 0, 111, -69};
const Kernel kSixth{47, -95, 166, -269, 414, -619, 916, -1379, 2217, -4366, 31282, 6184, -2682, 1597, -1046, 705, -474, 312, -196, 115, -61};
const Kernel kHalf{0, -153, 279, -462, 722, -1088, 1612, -2403, 3749, -6706, 20834, 20834, -6706, 3749, -2403, 1612, -1088, 722, -462, 279, -153};
const Kernel kF{67, -148, 272, -452, 704, -1058, 1565, -2338, 3680, -6786, 25655, 15321, -5668, 3257, -2109, 1419, -958, 633, -401, 237, -124};
const Kernel kG{35, -73, 129, -210, 324, -484, 715, -1077, 1738, -3473, 31928, 4504, -2004, 1202, -790, 533, -359, 235, -147, 85, -43};
// clang-format on

// Sample i of the line extended by mirroring with the edge repeated.
int mirrored(const std::vector<uint8_t>& x, long i) {
  const long n = static_cast<long>(x.size());
  if (i < 0) i = -1 - i;
  if (i >= n) i = 2 * n - 1 - i;
  return x[static_cast<size_t>(i)];
}

uint8_t clamp_shifted(long sum) {
  const long value = sum >> 15;  // arithmetic: floor
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// sum over d of K[d] x[centre + direction d]
uint8_t filtered(const Kernel& k, const std::vector<uint8_t>& x, long centre, int direction) {
  long sum = 0;
  for (int d = -10; d <= 10; ++d) sum += k[d + 10] * mirrored(x, centre + direction * d);
  return clamp_shifted(sum);
}

std::vector<uint8_t> reference(const std::string& name, const std::vector<uint8_t>& x) {
  std::vector<uint8_t> y;
  const long n = static_cast<long>(x.size());
  if (name == "3to2") {
    for (long m = 0; 3 * m < n; ++m) {
      y.push_back(filtered(kA, x, 3 * m, 1));
      y.push_back(filtered(kA, x, 3 * m + 2, -1));
    }
  } else if (name == "4to3") {
    for (long q = 0; 4 * q < n; ++q) {
      y.push_back(filtered(kD, x, 4 * q, 1));
      y.push_back(filtered(kD, x, 4 * q + 2, -1));
      y.push_back(filtered(kE, x, 4 * q + 3, 1));
    }
  } else if (name == "2to3") {
    for (long q = 0; 2 * q < n; ++q) {
      y.push_back(filtered(kSixth, x, 2 * q, -1));
      y.push_back(filtered(kHalf, x, 2 * q, 1));
      y.push_back(filtered(kSixth, x, 2 * q + 1, 1));
    }
  } else {
    for (long q = 0; 3 * q < n; ++q) {
      y.push_back(filtered(kG, x, 3 * q, -1));
      y.push_back(filtered(kF, x, 3 * q + 1, -1));
      y.push_back(filtered(kF, x, 3 * q + 1, 1));
      y.push_back(filtered(kG, x, 3 * q + 2, 1));
    }
  }
  return y;
}

constexpr uint32_t kGuard = kDVResampleGuardBytes;
constexpr uint8_t kCanary = 0xA5;
constexpr size_t kCanaryBytes = 64;

// Runs one code path on a copy of the line in a guarded buffer and checks
// what it may and may not touch: the samples stay, the guards become the
// mirror, nothing outside the output count is written.
std::vector<uint8_t> run_path(const Ratio& ratio, DVResampleLineFn resample,
                              const std::vector<uint8_t>& line) {
  const uint32_t n = static_cast<uint32_t>(line.size());
  std::vector<uint8_t> source(n + 2 * kGuard, 0x5A);
  std::copy(line.begin(), line.end(), source.begin() + kGuard);
  const size_t count = n / ratio.in * ratio.out;
  std::vector<uint8_t> destination(count + 2 * kCanaryBytes, kCanary);

  resample(source.data() + kGuard, ratio.coeffs, n, destination.data() + kCanaryBytes);

  EXPECT_TRUE(std::equal(line.begin(), line.end(), source.begin() + kGuard)) << ratio.name;
  for (uint32_t k = 0; k < kGuard; ++k) {
    EXPECT_EQ(source[kGuard - 1 - k], line[k]) << ratio.name << " front guard " << k;
    EXPECT_EQ(source[kGuard + n + k], line[n - 1 - k]) << ratio.name << " back guard " << k;
  }
  for (size_t i = 0; i < kCanaryBytes; ++i) {
    EXPECT_EQ(destination[i], kCanary) << ratio.name << " n=" << n << " before output";
    EXPECT_EQ(destination[kCanaryBytes + count + i], kCanary) << ratio.name << " n=" << n << " after";
  }
  return {destination.begin() + kCanaryBytes, destination.begin() + kCanaryBytes + count};
}

// The routine's result, after checking that every code path this processor
// runs gives the same bytes.
std::vector<uint8_t> run(const Ratio& ratio, const std::vector<uint8_t>& line) {
  const std::vector<uint8_t> y = run_path(ratio, ratio.resample, line);
  EXPECT_EQ(run_path(ratio, ratio.variants->sse2, line), y) << ratio.name << " SSE2";
  if (dv_resample_has_avx2()) {
    EXPECT_EQ(run_path(ratio, ratio.variants->avx2, line), y) << ratio.name << " AVX2";
  }
  if (dv_resample_has_avx512()) {
    EXPECT_EQ(run_path(ratio, ratio.variants->avx512, line), y) << ratio.name << " AVX-512";
  }
  return y;
}

TEST(Resample, EveryOutputMatchesTheFormulasForEveryLengthInUse) {
  std::mt19937 random(6201);
  for (const Ratio& ratio : ratios()) {
    for (uint32_t n : ratio.lengths) {
      std::vector<uint8_t> noise(n), bright_dot(n, 0), dark_dot(n, 255), extremes(n);
      for (auto& v : noise) v = static_cast<uint8_t>(random());
      for (auto& v : extremes) v = (random() & 1) ? 255 : 0;
      bright_dot[n / 2] = 255;
      dark_dot[n / 3] = 0;
      for (const auto* line : {&noise, &bright_dot, &dark_dot, &extremes}) {
        ASSERT_EQ(run(ratio, *line), reference(ratio.name, *line)) << ratio.name << " n=" << n;
      }
    }
  }
}

// A ramp of slope 7 gives 7 x (position of the output on the input grid)
// minus the truncation: a mirrored kernel or swapped phases move that by at
// least 1.6 levels.
TEST(Resample, RampPlacesEveryPhaseAtItsPosition) {
  constexpr int kSlope = 7, kBase = 3;
  for (const Ratio& ratio : ratios()) {
    const uint32_t group = 4 * ratio.in;
    const uint32_t n = 36 / group * group;  // keeps the ramp below 256
    std::vector<uint8_t> ramp(n);
    for (uint32_t i = 0; i < n; ++i) ramp[i] = static_cast<uint8_t>(kBase + kSlope * i);
    const std::vector<uint8_t> y = run(ratio, ramp);
    int checked_phases = 0;
    for (uint32_t j = 0; j < y.size(); ++j) {
      const uint32_t period_start = j / ratio.out * ratio.in;
      if (period_start < 10 || period_start + 13 >= n) continue;  // taps reach the mirror
      const double position =
          double(ratio.position_scale * long(j) + ratio.position_offset) / ratio.position_den;
      const double error = y[j] - (kBase + kSlope * position);
      EXPECT_GT(error, -1.2) << ratio.name << " output " << j;
      EXPECT_LT(error, 0.2) << ratio.name << " output " << j;
      ++checked_phases;
    }
    EXPECT_GE(checked_phases, int(ratio.out)) << ratio.name;
  }
}

TEST(Resample, FlatLinesStayFlat) {
  for (const Ratio& ratio : ratios()) {
    for (uint32_t n : ratio.lengths) {
      for (int value : {0, 1, 16, 127, 128, 235, 240, 254, 255}) {
        const std::vector<uint8_t> y = run(ratio, std::vector<uint8_t>(n, uint8_t(value)));
        ASSERT_EQ(y, std::vector<uint8_t>(y.size(), uint8_t(value)))
            << ratio.name << " n=" << n << " value " << value;
      }
    }
  }
}

// With pixel centres aligned, the picture of a mirrored line is the
// mirrored picture: any offset between the grids (half a sample, a swapped
// phase) breaks that. The 4:3 narrowing sits 1/6 of an input sample right of
// centre by design and is left out.
TEST(Resample, CentreAlignedRatiosCommuteWithMirroring) {
  std::mt19937 random(3);
  for (const Ratio& ratio : ratios()) {
    if (std::string(ratio.name) == "4to3") continue;
    for (uint32_t n : ratio.lengths) {
      std::vector<uint8_t> line(n);
      for (auto& v : line) v = static_cast<uint8_t>(random());
      const std::vector<uint8_t> mirrored_line(line.rbegin(), line.rend());
      std::vector<uint8_t> y = run(ratio, line);
      std::reverse(y.begin(), y.end());
      ASSERT_EQ(run(ratio, mirrored_line), y) << ratio.name << " n=" << n;
    }
  }
}

}  // namespace
