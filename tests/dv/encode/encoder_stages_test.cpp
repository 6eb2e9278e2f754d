// The encoder's block stages: forward transforms against a double-precision
// reference, the mode decision, classes and QNOs, the segment budget, and
// the packed segment read back by the decoder's VLC stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "dv/core/dif_block.h"
#include "dv/encode/encode_hd.h"
#include "dv/encode/encode_transform.h"
#include "dv/encode/encode_weight.h"
#include "dv/encode/fdct.h"
#include "dv/encode/quant.h"
#include "dv/encode/rate_control.h"
#include "dv/encode/segment_pack.h"
#include "dv/core/tables.h"
#include "dv/decode/vlc_decode.h"
#include "dv/encode/vlc_encode.h"
#include "dv/core/vlc_tables.h"
#include "korvan/korvan.h"
#include "tests/dv/support/dct_reference.h"

namespace {

using Samples = std::array<uint8_t, 64>;

Samples random_block(std::mt19937& random, int amplitude) {
  Samples s{};
  for (uint8_t& v : s) v = static_cast<uint8_t>(128 + int(random() % (2 * amplitude + 1)) - amplitude);
  return s;
}

TEST(EncoderTransformTest, ForwardTransformsMatchTheReference) {
  std::mt19937 random(11);
  for (int mode = 0; mode < 2; ++mode) {
    for (int trial = 0; trial < 200; ++trial) {
      const Samples s = random_block(random, 127);
      dvref::Block in{};
      for (int i = 0; i < 64; ++i) in[i] = s[i] - 128.0;
      const dvref::Block f = mode == 0 ? dvref::forward88(in) : dvref::forward248(in);
      float out[64];
      (mode == 0 ? dv_fdct_88 : dv_fdct_248)(out, s.data());
      for (int v = 0; v < 8; ++v) {
        for (int h = 0; h < 8; ++h) {
          const double scale = 8 * dv_aan_factor(mode == 0 ? v : 2 * (v >> 1)) * dv_aan_factor(h);
          ASSERT_NEAR(out[h * 8 + v], scale * f[v * 8 + h], 0.02) << mode << " " << v << " " << h;
        }
      }
    }
  }
}

// The AVX2 transforms give the SSE2 ones' floats bit for bit, extremes included.
TEST(EncoderTransformTest, Avx2TransformsMatchSse2BitForBit) {
  if (!dv_fdct_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 random(13);
  for (int trial = 0; trial < 2000; ++trial) {
    Samples s = random_block(random, trial % 3 == 0 ? 127 : 1 + trial % 40);
    if (trial < 2) s.fill(trial == 0 ? 0 : 255);
    const std::pair<DVForwardTransform, DVForwardTransform> pairs[] = {{dv_fdct_88_sse2, dv_fdct_88_avx2},
                                                                       {dv_fdct_248_sse2, dv_fdct_248_avx2}};
    for (const auto& [plain, fast] : pairs) {
      float want[64], got[64];
      plain(want, s.data());
      fast(got, s.data());
      ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << trial;
    }
  }
}

// Transform outputs that weight to `scaled` (by magnitude, in transform
// order, the sign alternating) under a weighting.
void weighting_to(float* x, DVWeighting which, const float* scaled) {
  const DVScanWeighting& w = dv_scan_weighting(which);
  for (int k = 0; k < 64; ++k) x[k] = (k % 2 ? -scaled[k] : scaled[k]) / w.transform_scale[k];
}

// Weighted magnitudes under the first level are 0; above it, 25 and 50 Mb/s
// round up from a little before half, DVCPRO HD from half.
TEST(EncoderTransformTest, WeightingRoundsEachLevelAtItsThreshold) {
  struct Case {
    float scaled;
    int sd, hd;
  };
  const Case cases[] = {{0.49f, 0, 0}, {0.51f, 1, 1}, {1.43f, 1, 1}, {1.47f, 2, 1},
                        {1.52f, 2, 2}, {2.43f, 2, 2}, {2.47f, 3, 2}, {200.4f, 200, 200}};
  for (const DVWeighting which : {kDVWeightingSD88, kDVWeightingSD248, kDVWeightingHD1080Luma}) {
    const DVScanWeighting& w = dv_scan_weighting(which);
    for (const Case& c : cases) {
      alignas(32) float scaled[64], x[64];
      std::fill(std::begin(scaled), std::end(scaled), c.scaled);
      weighting_to(x, which, scaled);
      alignas(32) int16_t got[64];
      dv_weight_scan_sse2(got, x, which);
      const int want = which == kDVWeightingHD1080Luma ? c.hd : c.sd;
      for (int p = 1; p < 64; ++p) {
        ASSERT_EQ(dv_coefficient_magnitude(got[p]), want) << which << " " << c.scaled << " " << p;
        ASSERT_EQ(got[p] < 0, want != 0 && w.source[p] % 2 == 1) << which << " " << c.scaled << " " << p;
      }
    }
  }
}

// The AVX2 and AVX-512 weightings, fused with the scan, give the SSE2 one's coefficients
// for every weighting: transform outputs of random blocks, values at the
// rounding edges of each weighting, signed zeros and magnitudes past 16 bits.
TEST(EncoderTransformTest, Avx2WeightedScanMatchesSse2BitForBit) {
  if (!dv_fdct_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 random(17);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int trial = 0; trial < 3000; ++trial) {
    alignas(32) float x[64];
    if (trial % 3 == 0) {
      const Samples s = random_block(random, 1 + trial % 128);
      (trial % 2 ? dv_fdct_248 : dv_fdct_88)(x, s.data());
    } else {
      const float range = trial % 3 == 1 ? 4.0f : 40000.0f;
      for (float& v : x) v = range * unit(random);
      if (trial < 3) x[5] = -0.0f;
    }
    for (int which = 0; which < kDVWeightingCount; ++which) {
      if (trial >= 30 && trial < 60) {
        // Just under, at and over the first level and the rounding edges.
        const float edges[] = {0.5f, 1.5f, 1.45f, 7.5f, 7.45f};
        const float nudge[] = {-1e-6f, 0.0f, 1e-6f};
        alignas(32) float scaled[64];
        for (int k = 0; k < 64; ++k) scaled[k] = edges[(k + trial) % 5] + nudge[(k / 5 + trial) % 3];
        weighting_to(x, static_cast<DVWeighting>(which), scaled);
      }
      alignas(32) int16_t want[64], got[64];
      dv_weight_scan_sse2(want, x, static_cast<DVWeighting>(which));
      dv_weight_scan_avx2(got, x, static_cast<DVWeighting>(which));
      ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << trial << " " << which;
      if (dv_weight_scan_has_avx512()) {
        dv_weight_scan_avx512(got, x, static_cast<DVWeighting>(which));
        ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "AVX-512 " << trial << " " << which;
      }
    }
  }
}

// The plain stage, step by step in SSE2, with the statistics counted here.
DVEncodeBlock plain_transform_block(const uint8_t* samples, bool field_mode, DVWeighting which) {
  DVEncodeBlock block{};
  alignas(16) float x[64];
  (field_mode ? dv_fdct_248_sse2 : dv_fdct_88_sse2)(x, samples);
  dv_weight_scan_sse2(block.unquantised, x, which);
  block.dc = dv_dc_value(static_cast<int32_t>(x[0]));
  int sum = 0;
  for (int p = 1; p < 64; ++p) {
    const uint16_t m = dv_coefficient_magnitude(block.unquantised[p]);
    block.peak = std::max(block.peak, m);
    sum += m & 0x3FF;
  }
  block.ac_sum = static_cast<uint16_t>(std::min(sum, 32767));
  return block;
}

// The fused AVX-512 stage and the stage in steps give the plain stage's
// coefficients, DC and statistics for both modes and every weighting, flat,
// extreme and checkered blocks included.
TEST(EncoderTransformTest, BlockTransformsMatchThePlainStageBitForBit) {
  std::mt19937 random(19);
  std::vector<std::pair<DVBlockTransform, const char*>> transforms = {{dv_transform_block_in_steps, "steps"}};
  if (dv_transform_block_has_avx512()) transforms.emplace_back(dv_transform_block_avx512, "AVX-512");
  for (int trial = 0; trial < 1500; ++trial) {
    Samples s = random_block(random, trial % 3 == 0 ? 127 : 1 + trial % 40);
    if (trial < 2) s.fill(trial == 0 ? 0 : 255);
    if (trial == 2) {
      for (int i = 0; i < 64; ++i) s[i] = ((i >> 3) + i) & 1 ? 255 : 0;
    }
    const std::pair<bool, DVWeighting> uses[] = {
        {false, kDVWeightingSD88},     {true, kDVWeightingSD248},         {false, kDVWeightingHD720Luma},
        {false, kDVWeightingHD720Chroma}, {false, kDVWeightingHD1080Luma}, {false, kDVWeightingHD1080Chroma}};
    for (const auto& [field_mode, which] : uses) {
      const DVEncodeBlock want = plain_transform_block(s.data(), field_mode, which);
      for (const auto& [transform, name] : transforms) {
        DVEncodeBlock got{};
        transform(got, s.data(), field_mode, which);
        ASSERT_EQ(std::memcmp(want.unquantised, got.unquantised, sizeof want.unquantised), 0)
            << name << " " << trial << " " << which;
        ASSERT_EQ(want.dc, got.dc) << name << " " << trial;
        ASSERT_EQ(want.peak, got.peak) << name << " " << trial;
        ASSERT_EQ(want.ac_sum, got.ac_sum) << name << " " << trial;
      }
    }
  }
}

void expect_same_block(const DVEncodeBlock& want, const DVEncodeBlock& got, int trial) {
  ASSERT_EQ(std::memcmp(want.unquantised, got.unquantised, sizeof want.unquantised), 0) << trial;
  ASSERT_EQ(want.dc, got.dc) << trial;
  ASSERT_EQ(want.peak, got.peak) << trial;
  ASSERT_EQ(want.ac_sum, got.ac_sum) << trial;
}

// Two blocks transformed side by side, each with its own weighting, give
// the plain stage's result for each; so do the macroblock's blocks however
// their modes pair them (odd ones left alone, masked blocks untouched).
TEST(EncoderTransformTest, PairedAndMacroblockTransformsMatchThePlainStage) {
  std::mt19937 random(29);
  for (int trial = 0; trial < 600; ++trial) {
    Samples first = random_block(random, trial % 3 == 0 ? 127 : 1 + trial % 40);
    const Samples second = random_block(random, trial % 4 == 0 ? 127 : 1 + trial % 30);
    if (trial == 0) first.fill(255);
    const bool field_mode = trial % 2 == 1;
    const auto first_weighting = static_cast<DVWeighting>(field_mode ? kDVWeightingSD248 : trial % kDVWeightingCount);
    const auto second_weighting =
        static_cast<DVWeighting>(field_mode ? kDVWeightingSD248 : (trial / 2) % kDVWeightingCount);
    if (dv_transform_block_has_avx512()) {
      DVEncodeBlock got_first{}, got_second{};
      dv_transform_block_pair_avx512(got_first, first.data(), first_weighting, got_second, second.data(),
                                     second_weighting, field_mode);
      expect_same_block(plain_transform_block(first.data(), field_mode, first_weighting), got_first, trial);
      expect_same_block(plain_transform_block(second.data(), field_mode, second_weighting), got_second, trial);
    }
    DVMacroblock samples{};
    DVEncodeMacroblock mb{};
    DVWeighting which[kDVEncodeMaxBlocks];
    for (int b = 0; b < kDVEncodeMaxBlocks; ++b) {
      const Samples s = random_block(random, 1 + (trial + b) % 60);
      std::memcpy(samples.block[b], s.data(), 64);
      mb.blocks[b].mode = static_cast<uint8_t>((random() >> 7) & 1);
      which[b] = mb.blocks[b].mode ? kDVWeightingSD248 : static_cast<DVWeighting>((trial + b) % kDVWeightingCount);
      mb.blocks[b].dc = 77;
    }
    const uint32_t mask = static_cast<uint32_t>(random() & 0xFF);
    dv_encode_blocks(mb, samples, which, mask);
    for (int b = 0; b < kDVEncodeMaxBlocks; ++b) {
      if (!(mask >> b & 1)) {
        ASSERT_EQ(mb.blocks[b].dc, 77) << trial << " block " << b;
        continue;
      }
      expect_same_block(plain_transform_block(samples.block[b], mb.blocks[b].mode == 1, which[b]), mb.blocks[b], trial);
    }
  }
}

// The AVX-512 statistics are the plain ones over the whole 15-bit range,
// where the low ten bits and the whole magnitude part.
TEST(EncoderTransformTest, Avx512StatisticsMatchThePlainOnes) {
  if (!dv_transform_block_has_avx512()) GTEST_SKIP() << "no AVX-512 on this processor";
  std::mt19937 random(23);
  for (int trial = 0; trial < 2000; ++trial) {
    DVEncodeBlock want{};
    const int largest = trial % 3 == 0 ? 0x7FFF : trial % 3 == 1 ? 1100 : 60;
    for (int p = 1; p < 64; ++p) {
      want.unquantised[p] = dv_make_coefficient(random() & 1, static_cast<uint16_t>(random() % (largest + 1)));
    }
    DVEncodeBlock got = want;
    dv_measure_block(want);
    dv_measure_block_avx512(got);
    ASSERT_EQ(want.peak, got.peak) << trial;
    ASSERT_EQ(want.ac_sum, got.ac_sum) << trial;
  }
}

// The AVX-512 position list is the plain one, end marker included, for
// blocks from empty to full.
// The plain position list, eight positions a step, holds every set bit but
// bit 0 in ascending order and its end mark, for masks from empty to full.
TEST(EncoderTransformTest, PositionListHoldsTheSetBitsInOrder) {
  std::mt19937_64 random(37);
  for (int trial = 0; trial < 3000; ++trial) {
    uint64_t nonzero = trial == 1 ? ~uint64_t{0} : trial == 2 ? uint64_t{1} << 63 : 0;
    for (int p = 0; p < 64 && trial > 2; ++p) {
      if (static_cast<int>(random() % 64) < trial % 65) nonzero |= uint64_t{1} << p;
    }
    uint8_t want[64], got[64];
    int n = 0;
    for (int p = 1; p < 64; ++p) {
      if (nonzero >> p & 1) want[n++] = static_cast<uint8_t>(p);
    }
    want[n] = 0;
    dv_list_positions(got, nonzero);
    ASSERT_EQ(std::memcmp(want, got, n + 1), 0) << trial;
  }
}

TEST(EncoderTransformTest, Avx512PositionListMatchesPlainList) {
  if (!dv_list_positions_has_avx512()) GTEST_SKIP() << "no AVX-512 VBMI2 on this processor";
  std::mt19937_64 random(31);
  for (int trial = 0; trial < 5000; ++trial) {
    uint64_t nonzero = trial == 0 ? 0 : trial == 1 ? ~uint64_t{0} : 0;
    for (int p = 0; p < 64 && trial > 1; ++p) {
      if (static_cast<int>(random() % 64) < trial % 65) nonzero |= uint64_t{1} << p;
    }
    uint8_t want[64], got[64];
    dv_list_positions(want, nonzero);
    dv_list_positions_avx512(got, nonzero);
    const int listed = std::popcount(nonzero & ~uint64_t{1});
    ASSERT_EQ(std::memcmp(want, got, listed + 1), 0) << trial;
  }
}

// The AVX-512 bit count gives the plain one's for blocks from empty to full,
// amplitudes 1-255 (runs past the code table's direct codes included), and
// for every code its lengths in registers can meet.
TEST(EncoderTransformTest, Avx512BitCountMatchesPlainCount) {
  if (!dv_count_has_avx512()) GTEST_SKIP() << "no AVX-512 VBMI2 on this processor";
  std::mt19937_64 random(29);
  for (int trial = 0; trial < 20000; ++trial) {
    alignas(64) uint16_t magnitudes[64] = {};
    const int density = trial % 66;
    uint64_t nonzero = 0;
    for (int p = 0; p < 64; ++p) {
      if (static_cast<int>(random() % 64) < density) {
        nonzero |= uint64_t{1} << p;
        magnitudes[p] = static_cast<uint16_t>(1 + random() % (trial % 2 ? 255 : 8));
      }
    }
    ASSERT_EQ(dv_count_magnitude_bits_avx512(magnitudes, nonzero), dv_count_magnitude_bits(magnitudes, nonzero))
        << trial;
  }
  // Every distance and amplitude that a vector-counted block can hold: the
  // code under test first, seven short codes after it.
  for (int distance = 1; distance <= 63 - 7; ++distance) {
    for (int amplitude = 1; amplitude <= 255; ++amplitude) {
      alignas(64) uint16_t magnitudes[64] = {};
      magnitudes[distance] = static_cast<uint16_t>(amplitude);
      uint64_t nonzero = uint64_t{1} << distance;
      for (int k = 1; k <= 7; ++k) {
        magnitudes[distance + k] = static_cast<uint16_t>(1 + (k + amplitude) % 30);
        nonzero |= uint64_t{1} << (distance + k);
      }
      ASSERT_EQ(dv_count_magnitude_bits_avx512(magnitudes, nonzero), dv_count_magnitude_bits(magnitudes, nonzero))
          << distance << " " << amplitude;
    }
  }
}

TEST(EncoderTransformTest, WeightedCoefficientsFollowTheStandardWeighting) {
  std::mt19937 random(3);
  DVMacroblock samples;
  for (auto& block : samples.block) {
    const Samples s = random_block(random, 100);
    std::memcpy(block, s.data(), 64);
  }
  DVEncodeMacroblock mb;
  dv_encode_transform_sd(mb, samples);
  for (int b = 0; b < 6; ++b) {
    const DVEncodeBlock& block = mb.blocks[b];
    dvref::Block in{};
    for (int i = 0; i < 64; ++i) in[i] = samples.block[b][i] - 128.0;
    const bool m248 = block.mode == 1;
    const dvref::Block f = m248 ? dvref::forward248(in) : dvref::forward88(in);
    const uint8_t* scan = m248 ? kDVScan248 : kDVScan88;
    for (int p = 1; p < 64; ++p) {
      const int n = scan[p];
      const double expected = f[n] * (m248 ? dvref::weight248(n) : dvref::weight88(n));
      const int16_t c = block.unquantised[p];
      const double got = dv_coefficient_magnitude(c) * (dv_coefficient_negative(c) ? -1 : 1);
      ASSERT_NEAR(got, expected, 0.62) << b << " " << p;
    }
    // DC value: twice the block mean, minus 256.
    double mean = 0;
    for (int i = 0; i < 64; ++i) mean += samples.block[b][i] / 64.0;
    EXPECT_NEAR(block.dc, 2 * mean - 256, 0.51);
  }
}

TEST(EncoderTransformTest, FieldDifferenceChoosesTheMode) {
  // Rows alternate between a and a + d: D = 32 d.
  auto block_with = [](int total) {
    DVMacroblock mb;
    std::memset(mb.block, 128, sizeof mb.block);
    for (int i = 0; i < total; ++i) mb.block[0][8 + 16 * (i % 4) + (i / 4) % 8] += 1;
    return mb;
  };
  for (const auto& [difference, mode] : {std::pair{0, 0}, {1199, 0}, {1200, 1}, {4000, 1}}) {
    DVMacroblock mb = block_with(0);
    // Spread the difference over the odd rows, 255 at most per sample.
    int left = difference;
    for (int r = 1; r < 8 && left > 0; r += 2) {
      for (int x = 0; x < 8 && left > 0; ++x) {
        const int d = std::min(left, 127);
        mb.block[0][8 * r + x] = static_cast<uint8_t>(128 + d);
        left -= d;
      }
    }
    ASSERT_EQ(dv_field_difference(mb.block[0]), difference);
    DVEncodeMacroblock out;
    dv_encode_transform_sd(out, mb);
    EXPECT_EQ(out.blocks[0].mode, mode) << difference;
  }
}

TEST(EncoderTransformTest, FlatBlocksAndUnusedDv50Blocks) {
  DVMacroblock mb;
  std::memset(mb.block, 128, sizeof mb.block);
  std::memset(mb.block[kDVBlockY1], 250, 64);
  DVEncodeMacroblock out;
  dv_encode_transform_sd(out, mb);
  for (int b = 0; b < 6; ++b) {
    for (int p = 1; p < 64; ++p) ASSERT_EQ(out.blocks[b].unquantised[p], 0);
  }
  EXPECT_EQ(out.blocks[0].dc, 0);
  EXPECT_EQ(out.blocks[1].dc, 2 * 250 - 256);
  std::memset(mb.block[kDVBlockY3], 0, 64);
  dv_encode_transform_dv50(out, mb);
  for (int b : {1, 3}) {
    EXPECT_EQ(out.blocks[b].dc, 0);
    EXPECT_EQ(out.blocks[b].mode, 0);
    for (int p = 0; p < 64; ++p) ASSERT_EQ(out.blocks[b].unquantised[p], 0);
  }
}

// The DC value is twice the block's mean less 256, rounded to nearest in
// both modes: one sample off grey by `offset` moves the sum by that much.
TEST(EncoderTransformTest, DcValueRoundsToNearest) {
  for (const auto& [offset, dc] : {std::pair{15, 0}, {17, 1}, {48, 2}, {-15, 0}, {-17, -1}, {127, 4}}) {
    Samples s;
    s.fill(128);
    s[9] = static_cast<uint8_t>(128 + offset);
    for (bool field : {false, true}) {
      DVEncodeBlock block{};
      dv_transform_block_in_steps(block, s.data(), field, field ? kDVWeightingSD248 : kDVWeightingSD88);
      EXPECT_EQ(block.dc, dc) << offset << (field ? " 2-4-8" : " 8-8");
    }
  }
}

// A flat block has no AC under any weighting: the HD tables once added
// offsets before rounding, which gave flat and smooth HD pictures spurious
// low-frequency coefficients (2-3 dB below FFmpeg's encoder on gradients).
TEST(EncoderTransformTest, FlatBlocksHaveNoAcUnderEveryWeighting) {
  for (int which = 0; which < kDVWeightingCount; ++which) {
    for (int level : {0, 16, 128, 200, 255}) {
      DVMacroblock samples;
      std::memset(&samples, level, sizeof samples);
      DVEncodeMacroblock mb{};
      const DVWeighting weightings[2] = {static_cast<DVWeighting>(which), static_cast<DVWeighting>(which)};
      dv_encode_blocks(mb, samples, weightings, 0x3);
      for (const DVEncodeBlock& block : {mb.blocks[0], mb.blocks[1]}) {
        for (int p = 1; p < 64; ++p) {
          ASSERT_EQ(block.unquantised[p], 0) << which << " level " << level << " at " << p;
        }
      }
    }
  }
}

// A segment whose luma blocks all carry `magnitude` at every AC position.
void fill_segment(DVEncodeSegment& segment, uint16_t magnitude) {
  for (DVEncodeMacroblock& mb : segment) {
    mb.block_count = 6;
    for (int b = 0; b < 6; ++b) {
      DVEncodeBlock& block = mb.blocks[b];
      block = DVEncodeBlock{};
      for (int p = 1; p < 64; ++p) {
        block.unquantised[p] = b < 4 ? dv_make_coefficient(p & 1, magnitude) : 0;
      }
      dv_measure_block(block);
    }
  }
}

TEST(EncoderQuantTest, ClassesAndQnosFollowActivity) {
  struct Case {
    uint32_t flags;
    int flat_cr, flat_cb;  // chroma classes of a flat segment
    std::vector<std::pair<int, int>> luma;  // magnitude, class
  };
  // Luma class 3 once an amplitude would pass the code table unshifted, by
  // the whole magnitude (1030 has the low bits of 6). The counted rate
  // control starts chroma at class 3; the single-pass table grades classes.
  const Case cases[] = {
      {0, 3, 3, {{0, 2}, {23, 2}, {255, 2}, {256, 3}, {1030, 3}}},
      {kDVFlagSinglePass, 1, 2, {{0, 0}, {23, 0}, {24, 1}, {35, 1}, {36, 2}, {255, 2}, {256, 3}, {1030, 3}}},
  };
  for (const Case& c : cases) {
    DVEncodeSegment segment;
    fill_segment(segment, 0);
    dv_classify_sd(segment, c.flags);
    for (const DVEncodeMacroblock& mb : segment) {
      EXPECT_EQ(mb.qno, 15);  // a flat segment
      EXPECT_EQ(mb.blocks[4].klass, c.flat_cr) << c.flags;
      EXPECT_EQ(mb.blocks[5].klass, c.flat_cb) << c.flags;
    }
    for (const auto& [magnitude, klass] : c.luma) {
      fill_segment(segment, static_cast<uint16_t>(magnitude));
      dv_classify_sd(segment, c.flags);
      EXPECT_EQ(segment[0].blocks[0].klass, klass) << c.flags << " " << magnitude;
    }
  }
}

TEST(EncoderQuantTest, LargeActivitySumsSaturateInsteadOfWrapping) {
  DVEncodeSegment segment;
  // 63 x 600 = 37800 per block: read as a 16-bit signed sum it would turn
  // negative and make the busiest macroblocks look flat.
  fill_segment(segment, 600);
  dv_classify_sd(segment, 0);
  for (const DVEncodeMacroblock& mb : segment) {
    EXPECT_EQ(mb.activity, 4 * (32767 >> 1));
    EXPECT_EQ(mb.qno, 0);
  }
}

TEST(EncoderQuantTest, SinglePassTableAndThresholdOrder) {
  EXPECT_EQ(dv_choose_qno(3450, 0, false), 0);
  EXPECT_EQ(dv_choose_qno(3449, 0, false), 1);
  EXPECT_EQ(dv_choose_qno(449, 0, false), 15);
  EXPECT_EQ(dv_choose_qno(100000, 5, false), 15);
  EXPECT_EQ(dv_choose_qno(2400, 0, true), 0);
  // Row B, F = 2 lists 885 before 953: 900 stops at 885.
  EXPECT_EQ(dv_choose_qno(900, 2, true), 9);
  EXPECT_EQ(dv_choose_qno(953, 2, true), 9);
}

// A position list naming every AC position; counting the block drops the
// positions whose coefficient is 0.
void list_every_position(DVEncodeBlock& block) {
  for (int p = 1; p < 64; ++p) block.positions[p - 1] = static_cast<uint8_t>(p);
  block.positions[63] = 0;
  dv_count_block_bits(block.coefficients, block.positions);
}

// Packs a coded segment, reads it back with the decoder's VLC stage and
// checks every block: DC, mode, class, QNO and each coefficient.
void expect_round_trip(const DVEncodeSegment& segment) {
  uint8_t blocks[5 * 80];
  std::memset(blocks, 0xEE, sizeof blocks);
  dv_pack_segment(segment, blocks);
  DVMacroblockWork work[5];
  for (int m = 0; m < 5; ++m) {
    dv_init_macroblock_work(work[m], 6);
    dv_parse_video_block(work[m], blocks + 80 * m + 3, 0, 0);
    ASSERT_EQ(work[m].qno, segment[m].qno);
    ASSERT_EQ(work[m].sta, 0);
  }
  dv_vlc_decode_sd(work);
  for (int m = 0; m < 5; ++m) {
    for (int b = 0; b < 6; ++b) {
      const DVEncodeBlock& in = segment[m].blocks[b];
      const DVBlockWork& out = work[m].blocks[b];
      ASSERT_EQ(out.dct_mode, in.mode);
      ASSERT_EQ(out.klass, in.klass);
      ASSERT_EQ(out.coefficients[0], in.dc * 8);
      const uint8_t* scan = in.mode ? kDVScan248 : kDVScan88;
      // Only the listed coefficients are sent; the others read back as 0.
      int16_t listed[64] = {};
      for (const uint8_t* q = in.positions; *q != 0; ++q) listed[*q] = in.coefficients[*q];
      for (int p = 1; p < 64; ++p) {
        const int16_t c = listed[p];
        const int amplitude = std::min<int>(dv_coefficient_magnitude(c), kDVMaxAmplitude);
        ASSERT_EQ(out.coefficients[scan[p]], (dv_coefficient_negative(c) ? -16 : 16) * amplitude)
            << m << " " << b << " " << p;
      }
    }
  }
}

// Transforms five random macroblocks; `amplitude` sets how busy they are.
void transform_random_segment(DVEncodeSegment& segment, std::mt19937& random, int amplitude) {
  for (DVEncodeMacroblock& mb : segment) {
    DVMacroblock samples;
    for (auto& block : samples.block) {
      const Samples s = random_block(random, amplitude);
      std::memcpy(block, s.data(), 64);
    }
    dv_encode_transform_sd(mb, samples);
  }
}

// Transforms, quantises and fits five random macroblocks.
void code_segment(DVEncodeSegment& segment, std::mt19937& random, int amplitude, uint32_t flags) {
  transform_random_segment(segment, random, amplitude);
  dv_classify_sd(segment, flags);
  if (!(flags & kDVFlagSinglePass)) {
    const int refined = dv_refine_rate_sd(segment);
    const int spent =
        dv_spend_spare_bits(segment, dv_balance_qnos(segment, refined, kDVSegmentBudgetSD), kDVSegmentBudgetSD);
    const int counted = dv_spend_on_classes(segment, spent, kDVSegmentBudgetSD);
    // The counts from the weighted coefficients are those of the quantised blocks.
    ASSERT_EQ(dv_quantize_segment(segment), counted);
  }
  const int bits = dv_fit_segment(segment, dv_quantize_segment(segment), kDVSegmentBudgetSD);
  ASSERT_LE(bits, kDVSegmentBudgetSD);
  ASSERT_EQ(bits, dv_count_segment_bits(segment));
}

TEST(EncoderSegmentTest, EverySegmentFitsAndReadsBack) {
  std::mt19937 random(17);
  for (uint32_t flags : {0u, uint32_t{kDVFlagSinglePass}}) {
    for (int amplitude : {0, 2, 8, 30, 127}) {
      for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(testing::Message() << flags << " " << amplitude << " " << trial);
        DVEncodeSegment segment;
        ASSERT_NO_FATAL_FAILURE(code_segment(segment, random, amplitude, flags));
        ASSERT_NO_FATAL_FAILURE(expect_round_trip(segment));
      }
    }
  }
}

// One busy macroblock among flat ones: the activity table gives it a low QNO
// and the others 15; balancing moves QNO steps to it while the segment fits.
TEST(EncoderSegmentTest, BalancingRaisesTheCoarsestMacroblockWithinTheBudget) {
  std::mt19937 random(29);
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    DVEncodeSegment segment;
    for (int m = 0; m < 5; ++m) {
      DVMacroblock samples;
      for (auto& block : samples.block) {
        const Samples s = random_block(random, m == 0 ? 40 : 3);
        std::memcpy(block, s.data(), 64);
      }
      dv_encode_transform_sd(segment[m], samples);
    }
    dv_classify_sd(segment, 0);
    const int refined = dv_refine_rate_sd(segment);
    const int before = segment[0].qno;
    ASSERT_LT(before, 15);
    const int balanced = dv_balance_qnos(segment, refined, kDVSegmentBudgetSD);
    EXPECT_LE(balanced, kDVSegmentBudgetSD);
    EXPECT_GT(segment[0].qno, before);
    for (const DVEncodeMacroblock& mb : segment) EXPECT_GE(mb.qno, segment[0].qno);
    ASSERT_EQ(dv_quantize_segment(segment), balanced);
  }
}

// Spare bits buy finer classes: the chroma of a quiet segment leaves class
// 3 for the unshifted steps of class 2, unless an amplitude would then pass
// the code table.
TEST(EncoderSegmentTest, SpareBitsBuyFinerClassesThatStayCodable) {
  DVEncodeSegment segment;
  fill_segment(segment, 0);
  for (DVEncodeMacroblock& mb : segment) {
    for (int b : {4, 5}) {
      DVEncodeBlock& chroma = mb.blocks[b];
      for (int p = 1; p < 9; ++p) chroma.unquantised[p] = dv_make_coefficient(p & 1, 41);
      if (&mb == &segment[0] && b == 4) chroma.unquantised[1] = dv_make_coefficient(false, 300);
      dv_measure_block(chroma);
    }
  }
  dv_classify_sd(segment, 0);
  const int total = dv_spend_on_classes(segment, dv_refine_rate_sd(segment), kDVSegmentBudgetSD);
  for (const DVEncodeMacroblock& mb : segment) {
    EXPECT_EQ(mb.qno, 15);
    EXPECT_EQ(mb.blocks[4].klass, &mb == &segment[0] ? 3 : 2);  // 300 unshifted is past 255
    EXPECT_EQ(mb.blocks[5].klass, 2);
  }
  EXPECT_LE(total, kDVSegmentBudgetSD);
  EXPECT_EQ(dv_quantize_segment(segment), total);
  ASSERT_NO_FATAL_FAILURE(expect_round_trip(segment));
}

// The class trials as first written: every block of a round in segment
// order, each counted from scratch, none skipped.
int spend_on_classes_by_counting(DVEncodeSegment& segment, int total, int budget) {
  uint32_t open = (1u << 10) - 1;
  while (open != 0 && total < budget) {
    for (uint32_t pass = open; pass != 0; pass &= pass - 1) {
      const int i = std::countr_zero(pass);
      DVEncodeMacroblock& mb = segment[i / 2];
      DVEncodeBlock& block = mb.blocks[4 + i % 2];
      const int current = kDVStepIndex[block.klass][mb.qno];
      const int step = block.klass == 0 ? current : kDVStepIndex[block.klass - 1][mb.qno];
      const int change =
          dv_count_at_step(block.unquantised, step) - dv_count_at_step(block.unquantised, current);
      if (step == current || (block.peak >> kDVAreaShifts[step][0]) > kDVMaxAmplitude ||
          total + change > budget) {
        open &= ~(1u << i);
        continue;
      }
      total += change;
      mb.bits += change;
      --block.klass;
    }
  }
  return total;
}

// From quiet chroma (free trials) to peaks past the code table at finer
// classes, with budgets that stop the trials early, late or not at all.
TEST(EncoderSegmentTest, ClassTrialsMatchCountingEveryTrial) {
  std::mt19937 random(31);
  for (int amplitude : {0, 1, 3, 10, 40, 127}) {
    for (int trial = 0; trial < 20; ++trial) {
      DVEncodeSegment segment;
      transform_random_segment(segment, random, amplitude);
      dv_classify_sd(segment, 0);
      const int balanced = dv_balance_qnos(segment, dv_refine_rate_sd(segment), kDVSegmentBudgetSD);
      const int spent = dv_spend_spare_bits(segment, balanced, kDVSegmentBudgetSD);
      for (int spare : {0, 2, 7, 30, 120, 500, kDVSegmentBudgetSD}) {
        SCOPED_TRACE(testing::Message() << amplitude << " " << trial << " " << spare);
        DVEncodeSegment want, got;
        std::copy(std::begin(segment), std::end(segment), want);
        std::copy(std::begin(segment), std::end(segment), got);
        ASSERT_EQ(dv_spend_on_classes(got, spent, spent + spare),
                  spend_on_classes_by_counting(want, spent, spent + spare));
        for (int m = 0; m < 5; ++m) {
          ASSERT_EQ(got[m].bits, want[m].bits) << m;
          for (int b = 4; b < 6; ++b) {
            ASSERT_EQ(got[m].blocks[b].klass, want[m].blocks[b].klass) << m << " " << b;
          }
        }
      }
    }
  }
}

TEST(EncoderSegmentTest, OverflowSpillsIntoTheMacroblockThenTheSegment) {
  DVEncodeSegment segment;
  fill_segment(segment, 0);
  for (DVEncodeMacroblock& mb : segment) {
    mb.qno = 15;
    for (int b = 0; b < 6; ++b) {
      mb.blocks[b].klass = 2;
      dv_quantize_block(mb.blocks[b], mb.qno);
    }
  }
  // Block 0 of macroblock 0: escaped amplitudes at most positions, one long run.
  DVEncodeBlock& busy = segment[0].blocks[0];
  for (int p = 1; p < 64; ++p) {
    const uint16_t magnitude = p > 30 && p < 52 ? 0 : static_cast<uint16_t>(p * 13 % 230 + 24);
    busy.coefficients[p] = dv_make_coefficient(p % 3 == 0, magnitude);
  }
  list_every_position(busy);
  const int bits = dv_count_segment_bits(segment);
  // More than the whole first macroblock holds, less than the segment.
  ASSERT_GT(busy.bits, 4 * 100 + 2 * 68);
  ASSERT_LE(bits, kDVSegmentBudgetSD);
  expect_round_trip(segment);
}

// The smallest magnitude each step keeps, by which blocks whose peak lies
// below it skip their count: one less quantises to 0 at every position, it
// itself to non-zero at some position.
TEST(EncoderQuantTest, FirstKeptMagnitudeOfEveryStep) {
  const auto expect_edge = [](DVMagnitudeQuantizer quantize, int step, int first) {
    for (int m : {first - 1, first}) {
      alignas(16) int16_t weighted[64];
      for (int p = 0; p < 64; ++p) weighted[p] = dv_make_coefficient(p & 1, static_cast<uint16_t>(p == 0 ? 0 : m));
      alignas(16) uint16_t magnitudes[64];
      EXPECT_EQ(quantize(weighted, step, magnitudes) != 0, m == first) << step << " " << m;
    }
  };
  for (int step = 0; step < 13; ++step) {
    expect_edge(dv_quantize_magnitudes, step, kDVAreaQuantisers.first_nonzero[step]);
  }
  for (int step = 0; step < kDVHDStepCount; ++step) expect_edge(dv_quantize_magnitudes_hd, step, dv_hd_first_nonzero(step));
}

TEST(EncoderQuantTest, QuantizedMagnitudesMatchPlainRoundedShifts) {
  std::mt19937 random(37);
  for (int trial = 0; trial < 400; ++trial) {
    alignas(16) int16_t weighted[64];
    const int largest = trial % 2 ? 0x7FFF : 40;  // many zeros, then the full range
    for (int16_t& c : weighted) c = dv_make_coefficient(random() & 1, static_cast<uint16_t>(random() % (largest + 1)));
    weighted[0] = 0;
    const int step = trial % 13;
    alignas(16) uint16_t magnitudes[64];
    const uint64_t nonzero = dv_quantize_magnitudes(weighted, step, magnitudes);
    for (int p = 1; p < 64; ++p) {
      const int shift = kDVAreaShifts[step][dv_scan_area(p)];
      const int expected =
          std::min((dv_coefficient_magnitude(weighted[p]) + kDVShiftRounding[shift]) >> shift, kDVMaxAmplitude);
      ASSERT_EQ(magnitudes[p], expected) << trial << " " << p;
      ASSERT_EQ((nonzero >> p) & 1, expected != 0 ? 1u : 0u) << trial << " " << p;
    }
    EXPECT_EQ(nonzero & 1, 0u);
  }
}

// At every step the AVX-512 step counts give the plain counts and the block
// quantisers the plain coefficients and position lists, over sparse blocks
// (the count's one-code-at-a-time path), dense ones and the whole 15-bit
// range.
TEST(EncoderQuantTest, Avx512StepCountsAndQuantizersMatchThePlainOnes) {
  if (!dv_count_has_avx512()) GTEST_SKIP() << "no AVX-512 VBMI2 on this processor";
  std::mt19937 random(41);
  const struct {
    DVStepCounter plain_count, fast_count;
    DVBlockQuantizer plain_block, fast_block;
    int steps;
  } quantizers[] = {
      {dv_count_at_step, dv_count_at_step_avx512, dv_quantize_block_at_step, dv_quantize_block_at_step_avx512, 13},
      {dv_count_at_step_hd, dv_count_at_step_hd_avx512, dv_quantize_block_at_step_hd,
       dv_quantize_block_at_step_hd_avx512, kDVHDStepCount}};
  for (int trial = 0; trial < 900; ++trial) {
    alignas(16) int16_t weighted[64] = {};
    const int largest = trial % 3 == 0 ? 0x7FFF : trial % 3 == 1 ? 300 : 30;
    // Every fourth block sparse: a few positions only.
    const int filled = trial % 4 == 0 ? 1 + trial % 6 : 63;
    for (int n = 0; n < filled; ++n) {
      weighted[1 + random() % 63] = dv_make_coefficient(random() & 1, static_cast<uint16_t>(random() % (largest + 1)));
    }
    for (const auto& q : quantizers) {
      const int step = trial % q.steps;
      ASSERT_EQ(q.fast_count(weighted, step), q.plain_count(weighted, step)) << trial;
      DVEncodeBlock plain{}, fast{};
      std::memcpy(plain.unquantised, weighted, sizeof weighted);
      std::memcpy(fast.unquantised, weighted, sizeof weighted);
      q.plain_block(plain, step);
      q.fast_block(fast, step);
      ASSERT_EQ(std::memcmp(plain.coefficients, fast.coefficients, sizeof plain.coefficients), 0) << trial;
      for (int i = 0; i == 0 || plain.positions[i - 1] != 0; ++i) ASSERT_EQ(plain.positions[i], fast.positions[i]) << trial;
    }
  }
}

TEST(EncoderVlcTest, CountedBitsMatchTheWrittenCodes) {
  std::mt19937 random(23);
  uint8_t buffer[kDVBlockBitsCapacity];
  for (int trial = 0; trial < 500; ++trial) {
    DVEncodeBlock block{};
    block.klass = 3;
    const int density = 1 + int(random() % 30);
    for (int p = 1; p < 64; ++p) {
      if (int(random() % 64) < density) {
        block.coefficients[p] = dv_make_coefficient(random() & 1, static_cast<uint16_t>(1 + random() % 400));
      }
    }
    list_every_position(block);
    const int counted = dv_count_block_bits(block.coefficients, block.positions);
    ASSERT_EQ(dv_vlc_encode_block(block, buffer), counted + kDVBlockHeaderBits);
  }
  // Runs of 19 or more and amplitudes above 18 take a run code, then an
  // amplitude code: (run 0 amp 0 is 11 bits) + (amplitude 19 is 9 bits + sign).
  EXPECT_EQ(dv_vlc_code_length(1, 19), 10);
  EXPECT_EQ(dv_vlc_code_length(2, 19), 11 + 10);
  EXPECT_EQ(dv_vlc_code_length(20, 1), 13 + 3);
  EXPECT_EQ(dv_vlc_code_length(1, 23), 16);
  EXPECT_EQ(dv_vlc_code_length(15, 1), 10);
}

// Appends bits first to first + count - 1 of `source` (most significant first) to `bits_out`.
void append_bits(std::vector<int>& bits_out, const uint8_t* source, int first, int count) {
  for (int i = first; i < first + count; ++i) bits_out.push_back((source[i >> 3] >> (7 - (i & 7))) & 1);
}

// A block's codes written two at a time are the codes of each coefficient
// written alone (a block of that coefficient only, at the same distance from
// position 0), one after the other: dense and sparse blocks, escape codes in
// pairs too long for one store.
TEST(EncoderVlcTest, BlockCodesAreTheSingleCodesInOrder) {
  std::mt19937 random(37);
  uint8_t buffer[kDVBlockBitsCapacity], single[kDVBlockBitsCapacity];
  for (int trial = 0; trial < 400; ++trial) {
    DVEncodeBlock block{};
    block.dc = static_cast<int16_t>(random() % 512) - 256;
    block.mode = static_cast<uint8_t>(random() & 1);
    block.klass = static_cast<uint8_t>(random() % 4);
    const int density = 1 + int(random() % 64);
    for (int p = 1; p < 64; ++p) {
      if (int(random() % 64) < density) {
        block.coefficients[p] = dv_make_coefficient(random() & 1, static_cast<uint16_t>(1 + random() % 300));
      }
    }
    list_every_position(block);
    std::vector<int> expected;
    const int total = dv_vlc_encode_block(block, buffer);
    append_bits(expected, buffer, 0, kDVBlockHeaderBits);
    for (int i = 0, previous = 0; block.positions[i] != 0; previous = block.positions[i++]) {
      DVEncodeBlock alone{};
      const int distance = block.positions[i] - previous;
      alone.coefficients[distance] = block.coefficients[block.positions[i]];
      alone.positions[0] = static_cast<uint8_t>(distance);
      const int bits = dv_vlc_encode_block(alone, single);
      append_bits(expected, single, kDVBlockHeaderBits, bits - kDVBlockHeaderBits - kDVEndOfBlockLength);
    }
    append_bits(expected, buffer, total - kDVEndOfBlockLength, kDVEndOfBlockLength);
    ASSERT_EQ(int(expected.size()), total) << trial;
    std::vector<int> written;
    append_bits(written, buffer, 0, total);
    ASSERT_EQ(written, expected) << trial;
  }
}

// A block with no AC coefficient is its header and the end of block, the
// bytes after them cleared, whatever DC, mode and class.
TEST(EncoderVlcTest, EmptyBlockIsHeaderAndEndOfBlock) {
  for (const int dc : {-256, -1, 0, 255}) {
    for (int mode = 0; mode < 2; ++mode) {
      for (int klass = 0; klass < 4; ++klass) {
        DVEncodeBlock block{};
        block.dc = static_cast<int16_t>(dc);
        block.mode = static_cast<uint8_t>(mode);
        block.klass = static_cast<uint8_t>(klass);
        uint8_t buffer[kDVBlockBitsCapacity];
        std::memset(buffer, 0xEE, sizeof buffer);
        ASSERT_EQ(dv_vlc_encode_block(block, buffer), kDVBlockHeaderBits + kDVEndOfBlockLength);
        const uint32_t header = ((static_cast<uint32_t>(dc) & 0x1FF) << 3) | (mode << 2) | klass;
        EXPECT_EQ(static_cast<uint32_t>((buffer[0] << 8) | buffer[1]), (header << 4) | kDVEndOfBlockBits) << dc << " " << mode << " " << klass;
        for (int i = 2; i < 2 + kDVBitWriterPadding; ++i) EXPECT_EQ(buffer[i], 0) << i;
      }
    }
  }
}

TEST(EncoderVlcTest, BitWriterMatchesBitByBitPacking) {
  std::mt19937 random(31);
  for (int trial = 0; trial < 300; ++trial) {
    // Up to 65 puts (a block's header, 63 codes and end of block), each of up
    // to the longest put (two codes joined).
    const int codes = trial == 0 ? 65 : 1 + int(random() % 65);
    uint8_t written[65 * DVBitWriter::kMaxPut / 8 + 16];
    std::memset(written, 0xAA, sizeof written);
    std::vector<uint8_t> expected;
    DVBitWriter writer(written);
    int total = 0;
    for (int i = 0; i < codes; ++i) {
      const int length = trial == 0 ? DVBitWriter::kMaxPut : 1 + int(random() % DVBitWriter::kMaxPut);
      const uint64_t bits = ((uint64_t{random()} << 32) | random()) >> (64 - length);
      writer.put(bits, length);
      for (int k = length - 1; k >= 0; --k, ++total) {
        if ((total & 7) == 0) expected.push_back(0);
        expected.back() |= static_cast<uint8_t>(((bits >> k) & 1) << (7 - (total & 7)));
      }
    }
    writer.flush();
    expected.insert(expected.end(), kDVBitWriterPadding, 0);
    ASSERT_EQ(std::vector<uint8_t>(written, written + expected.size()), expected) << trial;
  }
}

TEST(EncoderVlcTest, CopyBitsMovesAnyAlignment) {
  std::mt19937 random(29);
  for (int trial = 0; trial < 300; ++trial) {
    // Room for the eight bytes the copy reads (and writes back) at its end.
    uint8_t source[48], destination[48] = {};
    for (uint8_t& b : source) b = static_cast<uint8_t>(random());
    const int from = int(random() % 64), to = int(random() % 64), count = int(random() % 200);
    dv_copy_bits(destination, to, source, from, count);
    for (int i = 0; i < 8 * 48; ++i) {
      const int bit = (destination[i >> 3] >> (7 - (i & 7))) & 1;
      const int expected = (i >= to && i < to + count)
                               ? (source[(from + i - to) >> 3] >> (7 - ((from + i - to) & 7))) & 1
                               : 0;
      ASSERT_EQ(bit, expected) << trial << " " << i;
    }
  }
}

}  // namespace
