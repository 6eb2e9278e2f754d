// Dequantisation and inverse transform kernels against a double-precision
// reference of the DV standard's transforms and weighting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "tests/dv/support/dct_reference.h"
#include "dv/decode/dequant.h"
#include "dv/decode/idct.h"
#include "dv/core/tables.h"
#include "dv/core/vlc_tables.h"

namespace {

using Samples = std::array<uint8_t, 64>;

int reference_sample(double value) {
  return static_cast<int>(std::clamp(std::floor(value + 128.5), 0.0, 255.0));
}

// Unweighted rows: with them the kernels see F directly at selector -1
// (input 16 F for AC and 8 F for the DC, which DV itself codes in steps of
// 4). The 25/50 Mb/s and HD kernels shift by different amounts, so their
// unit weights differ; the DC weight is common.
std::array<uint16_t, 64> unweighted_row(bool hd) {
  std::array<uint16_t, 64> row;
  // Selector -1 shifts by one more than the base shift; the DC comes as 8 F.
  row.fill(static_cast<uint16_t>(1 << ((hd ? kDVHDDequantShift : kDVSDDequantShift) + 1)));
  row[0] = 1 << (kDVDCDequantShift + 1);
  return row;
}

struct ErrorStats {
  double sum[64] = {};
  double square[64] = {};
  int peak = 0;
  long count = 0;
  int positions = 64;  // samples per block that count

  // At half size only the 4 x 4 samples a kernel computes count.
  static ErrorStats for_half_size() {
    ErrorStats s;
    s.positions = 16;
    return s;
  }
  bool counts(int i) const { return positions == 64 || ((i & 7) < 4 && i < 32); }

  void add(const Samples& got, const std::array<int, 64>& want) {
    for (int i = 0; i < 64; ++i) {
      if (!counts(i)) continue;
      const int e = got[i] - want[i];
      sum[i] += e;
      square[i] += e * e;
      peak = std::max(peak, std::abs(e));
    }
    ++count;
  }
  double worst_mse() const { return *std::max_element(square, square + 64) / count; }
  double overall_mse() const { return total(square) / (positions * static_cast<double>(count)); }
  double worst_mean() const {
    double m = 0;
    for (double s : sum) m = std::max(m, std::abs(s) / count);
    return m;
  }
  double overall_mean() const { return total(sum) / (positions * static_cast<double>(count)); }
  static double total(const double (&v)[64]) {
    double t = 0;
    for (double x : v) t += x;
    return t;
  }
};

// The orthonormal 4-point basis.
double basis4(int k, int z) {
  return (k == 0 ? 0.5 : std::sqrt(0.5)) * std::cos((2 * z + 1) * k * std::acos(-1.0) / 8);
}

// What a half-size kernel should give: each sample the 2 x 2 average that the
// low 4 x 4 frequencies (halved) describe, in 2-4-8 mode the sum field's.
// Spread over the 8 x 8 output layout (each row's samples repeated).
dvref::Block half_reference(const dvref::Block& f, int mode) {
  dvref::Block out{};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      double sum = 0;
      for (int v = 0; v < 4; ++v)
        for (int h = 0; h < 4; ++h)
          sum += f[(mode == kDVMode248 ? 2 * v : v) * 8 + h] / 2 * basis4(v, y) * basis4(h, x);
      out[8 * y + x] = out[8 * y + 4 + x] = sum;
    }
  }
  return out;
}

// One inverse transform path of the decoder.
struct TransformPath {
  const char* name;
  int mode;
  bool hd;
  bool half;
};

void run_path(const TransformPath& path, const int16_t* c, uint8_t* out) {
  const auto row = unweighted_row(path.hd);
  if (path.hd) {
    (path.half ? dv_idct_hd_half : dv_idct_hd_full)(out, c, row.data(), -1, 0);
  } else {
    (path.half ? dv_idct_sd_half : dv_idct_sd_full)(out, c, row.data(), -1, path.mode);
  }
}

// IEEE 1180 procedure: random sample blocks in [-low, high], forward DCT in
// double precision, coefficients rounded, then the kernel against the
// rounded double inverse (at half size the low-frequency reference, on the
// 16 samples the kernel produces).
ErrorStats ieee1180_run(const TransformPath& path, int low, int high, int sign, int blocks) {
  std::mt19937 rng(1180 + low * 7 + high + sign);
  std::uniform_int_distribution<int> sample(-low, high);
  ErrorStats stats = path.half ? ErrorStats::for_half_size() : ErrorStats{};
  for (int b = 0; b < blocks; ++b) {
    dvref::Block p;
    for (double& x : p) x = sign * sample(rng);
    dvref::Block f = path.mode == kDVMode248 ? dvref::forward248(p) : dvref::forward88(p);
    alignas(16) int16_t c[64];
    for (int n = 0; n < 64; ++n) {
      f[n] = std::clamp(std::round(f[n]), -2048.0, 2047.0);
      c[n] = static_cast<int16_t>((n == 0 ? 8 : 16) * f[n]);
    }
    const dvref::Block ref = path.half                   ? half_reference(f, path.mode)
                             : path.mode == kDVMode248 ? dvref::inverse248(f)
                                                       : dvref::inverse88(f);
    std::array<int, 64> want;
    for (int i = 0; i < 64; ++i) want[i] = reference_sample(ref[i]);
    Samples got;
    run_path(path, c, got.data());
    stats.add(got, want);
  }
  return stats;
}

// One test per path, so that a sharded run spreads the double-precision work.
class IdctPath : public ::testing::TestWithParam<TransformPath> {};

TEST_P(IdctPath, MeetsIeee1180StyleBoundsAgainstDoubleReference) {
  const TransformPath& path = GetParam();
  struct Range {
    int low, high;
  };
  // The standard's ranges scaled to what 8-bit samples around the level
  // shift hold.
  for (const Range range : {Range{128, 127}, Range{5, 5}, Range{64, 64}}) {
    for (int sign : {1, -1}) {
      const ErrorStats s = ieee1180_run(path, range.low, range.high, sign, 10000);
      std::printf("idct %s range -%d..%d sign %+d: peak %d, worst mse %.4f, overall mse %.4f, "
                  "worst mean %.4f, overall mean %.5f\n",
                  path.name, range.low, range.high, sign, s.peak, s.worst_mse(), s.overall_mse(),
                  s.worst_mean(), s.overall_mean());
      // The IEEE 1180 bounds.
      EXPECT_LE(s.peak, 1) << path.name;
      EXPECT_LE(s.worst_mse(), 0.06) << path.name;
      EXPECT_LE(s.overall_mse(), 0.02) << path.name;
      EXPECT_LE(s.worst_mean(), 0.015) << path.name;
      EXPECT_LE(std::abs(s.overall_mean()), 0.0015) << path.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, IdctPath,
                         ::testing::Values(TransformPath{"SD 8-8 full", kDVMode88, false, false},
                                           TransformPath{"SD 2-4-8 full", kDVMode248, false, false},
                                           TransformPath{"HD full", kDVMode88, true, false},
                                           TransformPath{"SD 8-8 half", kDVMode88, false, true},
                                           TransformPath{"SD 2-4-8 half", kDVMode248, false, true},
                                           TransformPath{"HD half", kDVMode88, true, true}),
                         [](const ::testing::TestParamInfo<TransformPath>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Quantiser step exponent of an area, as the standard tabulates it: a row
// by QNO plus a class offset, and one more for class 3.
int standard_area_shift(int klass, int qno, int area) {
  static const int kShifts[16][4] = {{3, 3, 4, 4}, {3, 3, 4, 4}, {2, 3, 3, 4}, {2, 3, 3, 4},
                                     {2, 2, 3, 3}, {2, 2, 3, 3}, {1, 2, 2, 3}, {1, 2, 2, 3},
                                     {1, 1, 2, 2}, {1, 1, 2, 2}, {0, 1, 1, 2}, {0, 1, 1, 2},
                                     {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}};
  static const int kOffset[4] = {6, 3, 0, 1};
  const int row = std::min(qno + kOffset[klass], 15);
  return kShifts[row][area] + (klass == 3 ? 1 : 0);
}

struct RandomBlock {
  alignas(16) int16_t coefficients[64] = {};
  int amplitude[64] = {};  // by natural index
  int dc = 0;
};

// A DV-like block: a DC and a few small amplitudes, more at low positions.
RandomBlock random_block(std::mt19937& rng, const uint8_t* scan, int last_position = 63) {
  RandomBlock b;
  std::uniform_int_distribution<int> dc(-200, 200), count(0, 12), amp(-6, 6);
  std::geometric_distribution<int> pos(0.12);
  b.dc = dc(rng);
  b.coefficients[0] = static_cast<int16_t>(8 * b.dc);
  for (int i = count(rng); i > 0; --i) {
    const int p = 1 + std::min(pos(rng), last_position - 1);
    const int a = amp(rng);
    b.amplitude[scan[p]] = a;
    b.coefficients[scan[p]] = static_cast<int16_t>(16 * a);
  }
  return b;
}

std::array<int, 64> reference_samples(const dvref::Block& f, int mode) {
  const dvref::Block p = mode == kDVMode248 ? dvref::inverse248(f) : dvref::inverse88(f);
  std::array<int, 64> want;
  for (int i = 0; i < 64; ++i) want[i] = reference_sample(p[i]);
  return want;
}

TEST(Dequant, SDBlocksMatchTheStandardsWeightingForEveryClassQnoAndMode) {
  std::mt19937 rng(314);
  for (int mode : {kDVMode88, kDVMode248}) {
    const uint8_t* scan = mode == kDVMode248 ? kDVScan248 : kDVScan88;
    int position_of[64];
    for (int p = 0; p < 64; ++p) position_of[scan[p]] = p;
    ErrorStats stats;
    for (int klass = 0; klass < 4; ++klass) {
      for (int qno = 0; qno < 16; ++qno) {
        for (int b = 0; b < 200; ++b) {
          const RandomBlock blk = random_block(rng, scan);
          dvref::Block f{};
          f[0] = 4.0 * blk.dc;
          for (int n = 1; n < 64; ++n) {
            const int shift = standard_area_shift(klass, qno, dv_scan_area(position_of[n]));
            const double w = mode == kDVMode248 ? dvref::weight248(n) : dvref::weight88(n);
            f[n] = blk.amplitude[n] * std::ldexp(1.0, shift) / w;
          }
          Samples got;
          dv_sd_block_full(blk.coefficients, klass, qno, mode, got.data());
          stats.add(got, reference_samples(f, mode));
        }
      }
    }
    std::printf("dequant+idct %s against the standard: peak %d, overall mse %.4f, mean %.5f\n",
                mode ? "2-4-8" : "8-8", stats.peak, stats.overall_mse(), stats.overall_mean());
    EXPECT_LE(stats.peak, 1);
    EXPECT_LE(stats.overall_mse(), 0.02);
  }
}

// DVCPRO HD: F = q x step x W / 32 for every class and QNO, the step being
// the QNO's class-0 step x 2^class (the pairs the standard lists follow it;
// other encoders write the rest with that meaning).
TEST(Dequant, HDBlocksMatchTheWeightMatricesForEveryClassAndQno) {
  static const int kClass0Steps[16] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 16, 18, 20, 22, 24, 28, 52};
  struct Table {
    const DVHDWeightTable& rows;
    const DVWeightMatrix& luma;
    const DVWeightMatrix& chroma;
  };
  const DVDecoderTables& t = dv_decoder_tables();
  std::mt19937 rng(370);
  for (const Table& table : {Table{t.hd720, kDVHD720LumaWeights, kDVHD720ChromaWeights},
                             Table{t.hd1080, kDVHD1080LumaWeights, kDVHD1080ChromaWeights}}) {
    for (bool luma : {true, false}) {
      ErrorStats stats;
      for (int klass = 0; klass < 4; ++klass) {
        for (int qno = 0; qno < 16; ++qno) {
          const int step = kClass0Steps[qno] << klass;
          for (int b = 0; b < 120; ++b) {
            RandomBlock blk = random_block(rng, kDVScan88);
            const DVWeightMatrix& w = luma ? table.luma : table.chroma;
            dvref::Block f{};
            f[0] = 4.0 * blk.dc;
            bool in_range = true;  // coefficients a picture can have
            for (int n = 1; n < 64; ++n) {
              f[n] = blk.amplitude[n] * step * w[n >> 3][n & 7] / 32.0;
              in_range = in_range && std::abs(f[n]) <= 600;
            }
            for (double x : dvref::inverse88(f)) in_range = in_range && std::abs(x) <= 160;
            if (!in_range) continue;
            Samples got;
            dv_hd_block_full(blk.coefficients, klass, qno, got.data(), luma, table.rows);
            stats.add(got, reference_samples(f, kDVMode88));
          }
        }
      }
      std::printf("dequant+idct HD %s %s against the standard: peak %d, overall mse %.4f, mean %.5f\n",
                  &table.rows == &t.hd720 ? "720" : "1080", luma ? "luma" : "chroma", stats.peak,
                  stats.overall_mse(), stats.overall_mean());
      EXPECT_LE(stats.peak, 1) << (luma ? "luma" : "chroma");
      EXPECT_LE(stats.overall_mse(), 0.02) << (luma ? "luma" : "chroma");
    }
  }
}

TEST(Dequant, HDLumaUsesSelectorLessOneAndHalfItsDC) {
  const DVHDWeightTable& table = dv_decoder_tables().hd1080;
  const DVDequantChoice luma = dv_hd_dequant_choice(1, 9, true, table);
  const DVDequantChoice chroma = dv_hd_dequant_choice(1, 9, false, table);
  EXPECT_EQ(luma.selector, chroma.selector - 1);
  alignas(16) int16_t c[64] = {};
  c[0] = 8 * 77;
  uint8_t out[64];
  dv_hd_block_full(c, 1, 9, out, true, table);
  EXPECT_EQ(out[0], 128 + 39);  // 128 + 38.5, rounded up
  EXPECT_EQ(c[0], 8 * 77);      // halved on the way, not in place
  uint8_t half[64];
  dv_hd_block_half(c, 1, 9, half, true, table);
  EXPECT_EQ(half[0], 128 + 39);
}

TEST(Idct, EverySelectorGivesTheSameDC) {
  const DVDecoderTables& t = dv_decoder_tables();
  for (int dc : {-256, -255, -1, 0, 1, 77, 255}) {
    alignas(16) int16_t c[64] = {};
    c[0] = static_cast<int16_t>(8 * dc);
    const int want = std::clamp(static_cast<int>(std::floor(128 + dc / 2.0 + 0.5)), 0, 255);
    for (int mode : {kDVMode88, kDVMode248}) {
      for (int selector = -1; selector <= 4; ++selector) {
        Samples full;
        dv_idct_sd_full(full.data(), c, t.sd[mode][0].data(), selector, mode);
        for (uint8_t s : full) ASSERT_EQ(s, want) << "dc " << dc << " selector " << selector;
        uint8_t half[64];
        dv_idct_sd_half(half, c, t.sd[mode][0].data(), selector, mode);
        EXPECT_EQ(half[0], want);
        EXPECT_EQ(half[8 * 3 + 7], want);
      }
    }
  }
}

TEST(Idct, LargeCoefficientsSaturateInsteadOfWrapping) {
  const DVDecoderTables& t = dv_decoder_tables();
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> value(-32768, 32767);
  for (int b = 0; b < 2000; ++b) {
    alignas(16) int16_t c[64];
    for (int16_t& x : c) x = static_cast<int16_t>(value(rng));
    for (int mode : {kDVMode88, kDVMode248}) {
      Samples got;
      dv_idct_sd_full(got.data(), c, t.sd[mode][3].data(), 4, mode);  // largest weights and shift
      // Only checks that nothing crashes or wraps into garbage for uniform
      // extremes; the uniform cases below pin the values.
      (void)got;
    }
  }
  for (int sign : {1, -1}) {
    alignas(16) int16_t c[64];
    for (int16_t& x : c) x = 0;
    c[0] = static_cast<int16_t>(sign * 32767);
    for (int selector = -1; selector <= 4; ++selector) {
      Samples got;
      dv_idct_sd_full(got.data(), c, t.sd[0][0].data(), selector, kDVMode88);
      for (uint8_t s : got) EXPECT_EQ(s, sign > 0 ? 255 : 0);
    }
    // A strong vertical edge: huge first vertical frequency only.
    c[0] = 0;
    c[8] = static_cast<int16_t>(sign * 32767);
    Samples got;
    dv_idct_sd_full(got.data(), c, t.sd[0][3].data(), 4, kDVMode88);
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(got[x], sign > 0 ? 255 : 0);
      EXPECT_EQ(got[56 + x], sign > 0 ? 0 : 255);
    }
  }
}

// Every kernel set this processor runs (SSE2; AVX2 pairs, AVX-512 quads and
// half size where it has them) gives each block the reference's bytes
// through single, pair, quad and half-size calls: random and extreme
// coefficients (the half-size inputs saturate), blocks with only a
// DC beside full ones, and different rows, selectors and DC shifts in the
// blocks of one call.
TEST(Idct, EveryKernelSetEqualsTheReferenceBitForBit) {
  DVIdctKernelSet sets[4];
  const int set_count = dv_idct_kernel_sets(sets);
  ASSERT_GE(set_count, 2);
  const DVIdctKernels& ref = dv_idct_kernels_reference();
  const DVDecoderTables& t = dv_decoder_tables();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> any(-32768, 32767), small(-600, 600), pick(0, 3);
  const auto fill = [&](int16_t (&c)[64], int kind) {
    for (int16_t& x : c) x = static_cast<int16_t>(kind == 0 ? any(rng) : (pick(rng) ? 0 : small(rng)));
    if (kind == 2) std::fill(c + 1, c + 64, int16_t{0});  // only a DC
  };
  for (int s = 1; s < set_count; ++s) {
    const DVIdctKernels& fast = *sets[s].kernels;
    for (int n = 0; n < 12000; ++n) {
      alignas(16) int16_t c[4][64];
      for (int k = 0; k < 4; ++k) fill(c[k], (n / (k == 0 ? 1 : 3 * k)) % 3);
      const int mode = n & 1;
      const DVHDWeightTable& hd = n & 2 ? t.hd720 : t.hd1080;
      const bool luma = n & 4;
      const auto& hd_rows = luma ? hd.luma : hd.chroma;
      Samples got[4], want[4];
      DVIdctBlock sd_fast[4], sd_ref[4], hd_fast[4], hd_ref[4];
      for (int k = 0; k < 4; ++k) {
        const uint16_t* sd_row = t.sd[mode][pick(rng)].data();
        const int sd_selector = (n + 5 * k) % 6 - 1;  // -1 to 4
        const uint16_t* hd_row = hd_rows[1 + (n + 3 * k) % 14].data();
        const int hd_selector = (n + 2 * k) % 7 - 1;  // -1 to 5
        sd_fast[k] = {got[k].data(), c[k], sd_row, sd_selector};
        sd_ref[k] = {want[k].data(), c[k], sd_row, sd_selector};
        hd_fast[k] = {got[k].data(), c[k], hd_row, hd_selector, luma ? 1 : 0};
        hd_ref[k] = {want[k].data(), c[k], hd_row, hd_selector, luma ? 1 : 0};
      }
      const auto expect_equal = [&](const char* what, int blocks) {
        for (int k = 0; k < blocks; ++k) ASSERT_EQ(got[k], want[k]) << sets[s].name << " " << what << " " << n << " block " << k;
      };
      fast.sd_full(sd_fast[0], mode);
      ref.sd_full(sd_ref[0], mode);
      expect_equal("SD single", 1);
      fast.hd_full(hd_fast[0]);
      ref.hd_full(hd_ref[0]);
      expect_equal("HD single", 1);
      fast.sd_full_pair(sd_fast[0], sd_fast[1], mode);
      ref.sd_full_pair(sd_ref[0], sd_ref[1], mode);
      expect_equal("SD pair", 2);
      fast.hd_full_pair(hd_fast[0], hd_fast[1]);
      ref.hd_full_pair(hd_ref[0], hd_ref[1]);
      expect_equal("HD pair", 2);
      fast.sd_full_quad(sd_fast, mode);
      ref.sd_full_quad(sd_ref, mode);
      expect_equal("SD quad", 4);
      fast.hd_full_quad(hd_fast);
      ref.hd_full_quad(hd_ref);
      expect_equal("HD quad", 4);
      // Half size writes the first 32 bytes.
      got[0].fill(0);
      want[0].fill(0);
      fast.sd_half(sd_fast[0], mode);
      ref.sd_half(sd_ref[0], mode);
      expect_equal("SD half", 1);
      fast.hd_half(hd_fast[0]);
      ref.hd_half(hd_ref[0]);
      expect_equal("HD half", 1);
    }
  }
}

// Half size: each sample is the 2 x 2 average that the low 4 x 4 frequencies
// (halved) describe.
TEST(Idct, HalfSizeMatchesTheLowFrequencyReference) {
  std::mt19937 rng(42);
  for (int mode : {kDVMode88, kDVMode248}) {
    const uint8_t* scan = mode == kDVMode248 ? kDVScan248 : kDVScan88;
    int peak = 0;
    double square = 0;
    long count = 0;
    for (int b = 0; b < 3000; ++b) {
      const RandomBlock blk = random_block(rng, scan, 24);
      alignas(16) int16_t c[64];
      std::memcpy(c, blk.coefficients, sizeof c);
      uint8_t got[64];
      dv_sd_block_half(c, 2, 15, mode, got);  // class 2, QNO 15: area shifts 0
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          double sum = 0;
          for (int v = 0; v < 4; ++v) {
            for (int h = 0; h < 4; ++h) {
              const int n = (mode == kDVMode248 ? 2 * v : v) * 8 + h;
              const double w = mode == kDVMode248 ? dvref::weight248(n) : dvref::weight88(n);
              const double f = n == 0 ? 4.0 * blk.dc : blk.amplitude[n] / w;
              sum += f / 2 * basis4(v, y) * basis4(h, x);
            }
          }
          const int e = got[8 * y + x] - reference_sample(sum);
          peak = std::max(peak, std::abs(e));
          square += e * e;
          ++count;
          ASSERT_EQ(got[8 * y + x], got[8 * y + 4 + x]);
        }
      }
    }
    std::printf("half %s against the low-frequency reference: peak %d, mse %.4f\n",
                mode ? "2-4-8" : "8-8", peak, square / count);
    EXPECT_LE(peak, 1);
    EXPECT_LE(square / count, 0.01);
  }
}

}  // namespace
