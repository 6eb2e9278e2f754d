// Quantiser step tables and the transform tables built once per process.
//
// Coefficient conventions shared by the encoder and the decoder:
// - F(v, h) is the orthonormal DCT coefficient of the level-shifted samples
//   (DC = 8 x block mean). The decoder's natural order is v x 8 + h; the
//   encoder's transform order is its transpose (h x 8 + v).
// - In 2-4-8 mode row v x 8 of the decoder's order holds the sum-field
//   coefficients of frequency v / 2 (v even) and the difference-field ones (v odd).
// - aan(k) = sqrt(2) cos(k pi / 16) for k > 0, aan(0) = 1: the output factors
//   of the factorised (Arai-Agui-Nakajima) 8-point transform.
#pragma once

#include <array>
#include <cstdint>


// Area shift exponents of the 13 quantisers (areas 0-3 of the scan).
inline constexpr uint8_t kDVAreaShifts[13][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 2}, {1, 1, 1, 1},
    {1, 1, 1, 2}, {1, 1, 2, 2}, {1, 2, 2, 3}, {2, 2, 3, 3}, {2, 3, 3, 4},
    {3, 3, 4, 4}, {3, 4, 4, 5}, {4, 4, 5, 5},
};

// Step index (row of kDVAreaShifts) by class and QNO, 25 and 50 Mb/s.
inline constexpr uint8_t kDVStepIndex[4][16] = {
    {7, 7, 6, 6, 3, 3, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0},
    {9, 8, 8, 7, 7, 6, 6, 3, 3, 2, 2, 1, 0, 0, 0, 0},
    {10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 3, 3, 2, 2, 1, 0},
    {12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 4, 4},
};

struct DVRowShift {
  uint8_t row;
  int8_t selector;
};

// For each step index: (weight row, selector) in 8-8 mode, then in 2-4-8 mode.
inline constexpr DVRowShift kDVStepRowShift[13][2] = {
    {{0, -1}, {0, -1}}, {{1, -1}, {1, 0}}, {{2, 0}, {2, 0}}, {{3, 0}, {3, 1}},
    {{0, 0}, {0, 0}},   {{1, 0}, {1, 1}},  {{2, 1}, {2, 1}}, {{3, 1}, {3, 2}},
    {{2, 2}, {2, 2}},   {{3, 2}, {3, 3}},  {{2, 3}, {2, 3}}, {{3, 3}, {3, 4}},
    {{2, 4}, {2, 4}},
};

// DVCPRO HD: step index by class and QNO, and (weight row, selector) by index.
// The step is row x 2^selector. The standard lists steps for some pairs only
// (the encoder keeps to those, indices 0-30); every pair decodes with the
// step those pairs follow, the QNO's class-0 step x 2^class, as other
// encoders write the unlisted pairs with that meaning (indices 31-38).
inline constexpr uint8_t kDVHDStepIndex[4][16] = {
    {0, 0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 16, 22},
    {1, 1, 3, 5, 7, 8, 9, 10, 11, 17, 18, 19, 20, 21, 23, 29},
    {3, 3, 7, 9, 11, 13, 15, 16, 17, 24, 25, 26, 27, 28, 30, 36},
    {7, 7, 11, 15, 17, 19, 21, 23, 24, 31, 32, 33, 34, 35, 37, 38},
};
inline constexpr DVRowShift kDVHDRowShift[39] = {
    {1, 0},  {2, 0},  {3, 0},  {4, 0},  {5, 0},  {6, 0},  {7, 0},  {8, 0},
    {10, 0}, {12, 0}, {14, 0}, {8, 1},  {9, 1},  {10, 1}, {11, 1}, {12, 1},
    {14, 1}, {8, 2},  {9, 2},  {10, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 2},
    {8, 3},  {9, 3},  {10, 3}, {11, 3}, {12, 3}, {13, 3}, {14, 3}, {8, 4},
    {9, 4},  {10, 4}, {11, 4}, {12, 4}, {13, 4}, {14, 4}, {13, 5},
};

// Area (0-3) of each scan position.
constexpr int dv_scan_area(int position) {
  return position < 6 ? 0 : position < 21 ? 1 : position < 43 ? 2 : 3;
}

// HD weighting matrices, element (v, h) in row v.
using DVWeightMatrix = std::array<std::array<uint16_t, 8>, 8>;
extern const DVWeightMatrix kDVHD1080LumaWeights;
extern const DVWeightMatrix kDVHD1080ChromaWeights;
extern const DVWeightMatrix kDVHD720LumaWeights;
extern const DVWeightMatrix kDVHD720ChromaWeights;

// ---- Decoder: dequantisation weight rows ----------------------------------
//
// A row holds, per natural index, the factor that turns 16 x amplitude into
// the inverse transform's input F x kDVIdctInputScale:
//   25/50 Mb/s: (c x w) >> (11 - selector)       (selector -1 .. 4)
//   HD:         (c x w) >> (7 - selector)        (selector -1 .. 5)
// Every entry stays below 2^15 (the kernels multiply it as a signed value).
// Entry 0 is the DC factor: (8 x DC x w0) >> 11.
inline constexpr int kDVIdctInputScale = 16;
inline constexpr int kDVSDDequantShift = 11;
inline constexpr int kDVHDDequantShift = 7;
inline constexpr int kDVDCDequantShift = 11;

using DVWeightRow = std::array<uint16_t, 64>;

struct DVHDWeightTable {
  DVWeightRow chroma[15];  // rows 1-14 used (the step's odd factor)
  DVWeightRow luma[15];    // twice the chroma scale: luma uses selector - 1
};

struct DVDecoderTables {
  DVWeightRow sd[2][4];  // [DCT mode][row]
  DVHDWeightTable hd720;
  DVHDWeightTable hd1080;
};

// ---- Encoder: forward transform quantisation tables -----------------------
//
// The forward transforms produce x = 8 x aan(v) x aan(h) x F at every
// transform index (2-4-8: aan(h) x aan(2 x field frequency)). The table turns
// x into the weighted coefficient: out = ((|x| + rounding) x multiplier) >> 16
// with the sign of x. The multiplier is unsigned: it reaches 65535 for the
// smallest scales.
struct DVTransformTable {
  uint16_t multiplier[64];
  int16_t rounding[64];
};

struct DVHDTransformTable {
  DVTransformTable chroma;
  DVTransformTable luma;
};

struct DVEncoderTables {
  DVTransformTable sd88;
  DVTransformTable sd248;
  DVHDTransformTable hd1080;
  DVHDTransformTable hd720;
};

// Builds every table once; safe to call from any thread, any number of times.
void dv_static_init();

const DVDecoderTables& dv_decoder_tables();
const DVEncoderTables& dv_encoder_tables();

// Multiplier and rounding for a table scale s (out = x / (16 s)).
struct DVQuantFactor {
  uint16_t multiplier;
  int16_t rounding;
};
DVQuantFactor dv_quant_factor(double scale);

// Area exponents that the decoder's weight row `row` of `mode` carries: the
// area shifts of every step index mapped to it, minus (selector + 1).
std::array<int, 4> dv_weight_row_exponents(int mode, int row);

// aan(k), see above.
double dv_aan_factor(int k);

