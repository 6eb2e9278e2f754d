#include "dv/core/tables.h"

#include <algorithm>
#include <cmath>

#include "dv/core/vlc_tables.h"


const DVWeightMatrix kDVHD1080LumaWeights = {{
    {128, 16, 17, 18, 18, 19, 42, 44},
    {16, 17, 18, 18, 19, 38, 43, 45},
    {17, 18, 19, 19, 40, 41, 45, 48},
    {18, 18, 19, 40, 41, 42, 46, 49},
    {18, 19, 40, 41, 42, 43, 48, 101},
    {19, 38, 41, 42, 43, 44, 98, 104},
    {42, 43, 45, 46, 48, 98, 109, 116},
    {44, 45, 48, 49, 101, 104, 116, 123},
}};
const DVWeightMatrix kDVHD1080ChromaWeights = {{
    {128, 16, 17, 25, 26, 26, 42, 44},
    {16, 17, 25, 25, 26, 38, 43, 91},
    {17, 25, 26, 27, 40, 41, 91, 96},
    {25, 25, 27, 40, 41, 84, 93, 197},
    {26, 26, 40, 41, 84, 86, 191, 203},
    {26, 38, 41, 84, 86, 177, 197, 209},
    {42, 43, 91, 93, 191, 197, 219, 232},
    {44, 91, 96, 197, 203, 209, 232, 246},
}};
const DVWeightMatrix kDVHD720LumaWeights = {{
    {128, 16, 17, 18, 18, 19, 42, 44},
    {16, 17, 18, 18, 19, 38, 43, 68},
    {17, 18, 19, 19, 40, 41, 68, 96},
    {18, 18, 19, 40, 41, 63, 92, 98},
    {18, 19, 40, 41, 63, 86, 96, 202},
    {19, 38, 41, 63, 86, 88, 196, 208},
    {42, 43, 68, 92, 96, 196, 218, 232},
    {44, 68, 96, 98, 202, 208, 232, 246},
}};
const DVWeightMatrix kDVHD720ChromaWeights = {{
    {128, 24, 26, 36, 36, 38, 84, 88},
    {24, 26, 36, 36, 38, 76, 86, 182},
    {26, 36, 38, 38, 80, 82, 182, 192},
    {36, 36, 38, 80, 82, 168, 186, 394},
    {36, 38, 80, 82, 168, 192, 382, 406},
    {38, 76, 82, 168, 172, 354, 394, 418},
    {84, 86, 182, 186, 382, 394, 438, 464},
    {88, 182, 192, 394, 406, 418, 464, 492},
}};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint16_t kMaxWeight = 32767;
// (8 x DC x w0) >> shift = F(0, 0) x scale with F(0, 0) = 4 x DC.
constexpr uint16_t kDCWeight = kDVIdctInputScale << (kDVDCDequantShift - 1);
static_assert(kDCWeight == 16384, "the luma rows need room for twice the DC weight");

double cs(int k) { return std::cos(k * kPi / 16.0); }

// Weighting function of the DV standard.
double dv_weighting(int i) {
  switch (i) {
    case 0: return 1.0;
    case 1: return cs(4) / (4.0 * cs(7) * cs(2));
    case 2: return cs(4) / (2.0 * cs(6));
    case 3: return 1.0 / (2.0 * cs(5));
    case 4: return 7.0 / 8.0;
    case 5: return cs(4) / cs(3);
    case 6: return cs(4) / cs(2);
    default: return cs(4) / cs(1);
  }
}

// Vertical frequency of decoder row v: itself in 8-8 mode, twice the field
// frequency in 2-4-8 mode (where the 4-point transform is the even half of
// the 8-point one).
int vertical_frequency(int mode, int v) { return mode == 0 ? v : 2 * (v >> 1); }

// Weight W(v, h) of the standard for a decoder natural index (AC only).
double sd_weight(int mode, int index) {
  const int v = index >> 3, h = index & 7;
  const int fv = mode == 0 ? v : 2 * (v >> 1);
  return dv_weighting(h) * dv_weighting(fv) / 2.0;
}

double aan_product(int mode, int index) {
  return dv_aan_factor(vertical_frequency(mode, index >> 3)) * dv_aan_factor(index & 7);
}

uint16_t clamp_weight(double value) {
  return static_cast<uint16_t>(std::min<double>(std::lround(value), kMaxWeight));
}

void build_sd_rows(DVDecoderTables& t) {
  for (int mode = 0; mode < 2; ++mode) {
    const uint8_t* scan = mode == 0 ? kDVScan88 : kDVScan248;
    int position_of[64];
    for (int p = 0; p < 64; ++p) position_of[scan[p]] = p;
    for (int row = 0; row < 4; ++row) {
      const std::array<int, 4> exps = dv_weight_row_exponents(mode, row);
      DVWeightRow& out = t.sd[mode][row];
      out[0] = kDCWeight;
      for (int n = 1; n < 64; ++n) {
        const int e = exps[dv_scan_area(position_of[n])];
        // (16 q x w) >> (shift - s) = q 2^(e + s + 1) x scale / W
        const double step = std::ldexp(1.0, e + 1 + kDVSDDequantShift - 4);
        out[n] = clamp_weight(step * kDVIdctInputScale / sd_weight(mode, n));
      }
    }
  }
}

// HD: F = q x step x W / 32 with step = row x 2^selector, so that
// (16 q x w) >> (shift - s) = q row 2^s W / 32 x scale, an exact integer.
void build_hd_rows(DVHDWeightTable& t, const DVWeightMatrix& luma, const DVWeightMatrix& chroma) {
  const double scale = std::ldexp(1.0, kDVHDDequantShift - 9) * kDVIdctInputScale;
  for (int w = 0; w < 15; ++w) {
    t.chroma[w][0] = kDCWeight;
    t.luma[w][0] = kMaxWeight;  // 2 x 16384 limited; exact after rounding
    for (int n = 1; n < 64; ++n) {
      const double common = w * scale;
      t.chroma[w][n] = clamp_weight(common * chroma[n >> 3][n & 7]);
      t.luma[w][n] = clamp_weight(2.0 * common * luma[n >> 3][n & 7]);
    }
  }
}

DVTransformTable make_transform_table(const double (&scales)[64]) {
  DVTransformTable t{};
  for (int k = 0; k < 64; ++k) {
    const DVQuantFactor f = dv_quant_factor(scales[k]);
    t.multiplier[k] = f.multiplier;
    t.rounding[k] = f.rounding;
  }
  return t;
}

// Encoder scale at transform index k = h x 8 + v: x / (16 s) gives the DC
// as 8 x DC value (F / 4) and the AC as F x W.
DVTransformTable build_sd_transform_table(int mode) {
  double scales[64];
  for (int k = 0; k < 64; ++k) {
    const int index = (k & 7) * 8 + (k >> 3);  // decoder order
    scales[k] = k == 0 ? 0.25 : aan_product(mode, index) / (2.0 * sd_weight(mode, index));
  }
  return make_transform_table(scales);
}

// HD: out = 32 F / W (DC: F / 4 with W = 128).
DVTransformTable build_hd_transform_table(const DVWeightMatrix& weights) {
  double scales[64];
  for (int k = 0; k < 64; ++k) {
    const int index = (k & 7) * 8 + (k >> 3);
    scales[k] = weights[index >> 3][index & 7] / 64.0 * aan_product(0, index);
  }
  return make_transform_table(scales);
}

struct AllTables {
  DVDecoderTables decoder;
  DVEncoderTables encoder;
  AllTables();
};

void dv_build_hd1080_tables(AllTables& t) {
  build_hd_rows(t.decoder.hd1080, kDVHD1080LumaWeights, kDVHD1080ChromaWeights);
  t.encoder.hd1080 = {build_hd_transform_table(kDVHD1080ChromaWeights),
                      build_hd_transform_table(kDVHD1080LumaWeights)};
}

void dv_build_hd720_tables(AllTables& t) {
  build_hd_rows(t.decoder.hd720, kDVHD720LumaWeights, kDVHD720ChromaWeights);
  t.encoder.hd720 = {build_hd_transform_table(kDVHD720ChromaWeights),
                     build_hd_transform_table(kDVHD720LumaWeights)};
}

AllTables::AllTables() {
  build_sd_rows(decoder);
  encoder.sd88 = build_sd_transform_table(0);
  encoder.sd248 = build_sd_transform_table(1);
  dv_build_hd1080_tables(*this);
  dv_build_hd720_tables(*this);
}

// Built on first use; the language guarantees one thread builds it while
// the others wait, also in a library opened with dlopen.
const AllTables& all_tables() {
  static const AllTables tables;
  return tables;
}

}  // namespace

double dv_aan_factor(int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * cs(k); }

std::array<int, 4> dv_weight_row_exponents(int mode, int row) {
  for (int k = 0; k < 13; ++k) {
    const DVRowShift rs = kDVStepRowShift[k][mode];
    if (rs.row != row) continue;
    std::array<int, 4> e{};
    for (int a = 0; a < 4; ++a) e[a] = kDVAreaShifts[k][a] - (rs.selector + 1);
    return e;
  }
  return {};
}

DVQuantFactor dv_quant_factor(double scale) {
  const long t = std::max(1L, std::lround(scale * 16384.0));
  const long m = std::min((t / 2 + (1L << 26)) / t, 65535L);
  const long r = ((65536 / (m + 1) + 1) >> 1) - 1;
  return {static_cast<uint16_t>(m), static_cast<int16_t>(std::max(0L, r))};
}

void dv_static_init() { (void)all_tables(); }

const DVDecoderTables& dv_decoder_tables() { return all_tables().decoder; }
const DVEncoderTables& dv_encoder_tables() { return all_tables().encoder; }

