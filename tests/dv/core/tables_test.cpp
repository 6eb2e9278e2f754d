// Load-time tables: agreement between the decoder's step tables and the
// encoder's quantiser index, HD weights and the forward transform factors.
#include <gtest/gtest.h>

#include <cmath>

#include "dv/core/tables.h"

namespace {

// The encoder's quantiser index by class and QNO (kept here as the encoder
// documents it): the decoder's step index must be the same table.
TEST(Tables, DecoderStepIndexEqualsTheEncodersQuantiserIndex) {
  const int kQuantizerIndex[4][16] = {
      {7, 7, 6, 6, 3, 3, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0},
      {9, 8, 8, 7, 7, 6, 6, 3, 3, 2, 2, 1, 0, 0, 0, 0},
      {10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 3, 3, 2, 2, 1, 0},
      {12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 4, 4},
  };
  for (int c = 0; c < 4; ++c)
    for (int q = 0; q < 16; ++q) EXPECT_EQ(kDVStepIndex[c][q], kQuantizerIndex[c][q]);
}

// Every step index reaches its area shifts through its (row, selector): the
// row's exponents plus selector + 1, in both modes.
TEST(Tables, WeightRowsAndSelectorsReproduceEveryAreaShift) {
  for (int mode = 0; mode < 2; ++mode) {
    for (int k = 0; k < 13; ++k) {
      const DVRowShift rs = kDVStepRowShift[k][mode];
      const std::array<int, 4> e = dv_weight_row_exponents(mode, rs.row);
      for (int a = 0; a < 4; ++a) EXPECT_EQ(e[a] + rs.selector + 1, kDVAreaShifts[k][a]) << k;
    }
  }
}

TEST(Tables, HDStepIsRowTimesPowerOfSelectorAsTheEncoderQuantises) {
  // Encoder steps by class and step index q (QNO = q + 1); 0 = not allowed.
  const int kSteps[4][15] = {{1, 2, 3, 4, 5, 6, 7, 8, 16, 18, 20, 22, 24, 28, 52},
                             {2, 4, 6, 8, 10, 12, 14, 0, 32, 36, 40, 44, 48, 56, 104},
                             {4, 8, 12, 0, 0, 0, 0, 0, 64, 72, 80, 88, 96, 112, 0},
                             {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  for (int c = 0; c < 4; ++c) {
    for (int q = 0; q < 15; ++q) {
      if (kSteps[c][q] == 0) continue;
      const DVRowShift rs = kDVHDRowShift[kDVHDStepIndex[c][q + 1]];
      EXPECT_EQ(rs.row << rs.selector, kSteps[c][q]) << "class " << c << " QNO " << q + 1;
    }
  }
}

// Pairs the standard lists no step for decode as other encoders write them:
// the QNO's class-0 step x 2^class (class 3 at QNO 15: 416).
TEST(Tables, EveryHDClassAndQnoDecodesWithTheClass0StepTimesPowerOfClass) {
  const int kClass0Steps[16] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 16, 18, 20, 22, 24, 28, 52};
  for (int c = 0; c < 4; ++c) {
    for (int qno = 0; qno < 16; ++qno) {
      const DVRowShift rs = kDVHDRowShift[kDVHDStepIndex[c][qno]];
      EXPECT_EQ(rs.row << rs.selector, kClass0Steps[qno] << c) << "class " << c << " QNO " << qno;
      EXPECT_GE(rs.row, 1);
      EXPECT_LE(rs.row, 14);
    }
  }
}

TEST(Tables, HDWeightMatricesHoldTheListedValues) {
  // Corners, the asymmetric entries of the 720-line chroma matrix, and sums.
  EXPECT_EQ(kDVHD1080LumaWeights[0][0], 128);
  EXPECT_EQ(kDVHD1080LumaWeights[7][7], 123);
  EXPECT_EQ(kDVHD1080ChromaWeights[7][7], 246);
  EXPECT_EQ(kDVHD720LumaWeights[1][7], 68);
  EXPECT_EQ(kDVHD720ChromaWeights[4][5], 192);
  EXPECT_EQ(kDVHD720ChromaWeights[5][4], 172);
  EXPECT_EQ(kDVHD720ChromaWeights[7][7], 492);
  auto sum = [](const DVWeightMatrix& m) {
    int s = 0;
    for (const auto& row : m)
      for (int v : row) s += v;
    return s;
  };
  EXPECT_EQ(sum(kDVHD1080LumaWeights), 2994);
  EXPECT_EQ(sum(kDVHD1080ChromaWeights), 5481);
  EXPECT_EQ(sum(kDVHD720LumaWeights), 4731);
  EXPECT_EQ(sum(kDVHD720ChromaWeights), 10596);
}

// Forward tables: out = ((|x| + rounding) x multiplier) >> 16 divides x by
// the step 65536 / multiplier for every coefficient of every table; the
// multiplier is unsigned and no scale overflows it.
TEST(Tables, ForwardTransformFactorsDivideByTheirScale) {
  const DVEncoderTables& e = dv_encoder_tables();
  for (const DVTransformTable* t : {&e.sd88, &e.sd248, &e.hd1080.chroma, &e.hd1080.luma,
                                    &e.hd720.chroma, &e.hd720.luma}) {
    for (int k = 0; k < 64; ++k) {
      const uint32_t m = t->multiplier[k];
      ASSERT_GT(m, 0u);
      const double step = 65536.0 / m;
      for (uint32_t x : {0u, 1u, 100u, 1000u, 8000u}) {
        const uint32_t out = ((x + t->rounding[k]) * m) >> 16;
        // Rounds up from just below one half of a step (further below for
        // small steps: a dead zone), never from more than one half.
        EXPECT_LE(out, x / step + 0.5) << k;
        EXPECT_GT(out + 1.0, x / step) << k;
      }
    }
  }
  // Scales down to 1/16 keep a multiplier within 16 bits (unsigned).
  EXPECT_EQ(dv_quant_factor(1025.0 / 16384).multiplier, 65472);
  EXPECT_EQ(dv_quant_factor(0.1).multiplier, 40970);  // above the signed range
  EXPECT_EQ(dv_quant_factor(0.01).multiplier, 65535);  // limited, never wrapped
}

// HD forward scale: x / (16 S) with S = W / 64 x aan(v) aan(h); the DC (W = 128)
// gives F / 4 for x = 8 F.
TEST(Tables, HDForwardTablesFollowTheWeightMatrices) {
  const DVTransformTable& luma = dv_encoder_tables().hd1080.luma;
  const double s00 = 128.0 / 64;
  EXPECT_NEAR(65536.0 / luma.multiplier[0], 16 * s00 * 16384 / 16384, 0.01);
  // Transform index c x 8 + r takes matrix element (r, c): check an
  // asymmetric one through the 720-line chroma table.
  const DVTransformTable& chroma = dv_encoder_tables().hd720.chroma;
  const double ratio = static_cast<double>(chroma.multiplier[4 * 8 + 5]) / chroma.multiplier[5 * 8 + 4];
  EXPECT_NEAR(ratio, 192.0 / 172.0, 0.01);
}

}  // namespace
