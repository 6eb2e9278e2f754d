/*
 * Turns the samples of a macroblock into weighted AC coefficients in scan order, stored as a
 * magnitude with a sign bit, along with each block's DC value, peak and sum. The SD and DV50 entry
 * points choose a mode and a weighting per block and pass a bit mask of blocks to
 * dv_encode_blocks. That runs either the combined AVX-512 stage or separate steps: DCT, weighting
 * and scan, then measuring. Modes must be set before that call, which reads them to pick the
 * transform. Tables and CPU choices are function-local statics, built on first use and only read
 * afterwards.
 */
#include "dv/encode/encode_transform.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "dv/encode/encode_weight.h"
#include "dv/encode/fdct.h"
#include "dv/core/tables.h"
#include "dv/core/vlc_tables.h"

namespace {

// Scan position -> transform index (the transpose of the decoder's order).
struct TransformScan {
  // Row 0 serves the 8-8 transform, row 1 the 2-4-8 transform; scan_mode gives the row.
  uint8_t index[2][64];
  constexpr TransformScan() : index{} {
    for (int p = 0; p < 64; ++p) {
      // Swaps row and column: a scan entry of 10 (row 1, column 2) becomes 2 * 8 + 1 = 17.
      index[0][p] = static_cast<uint8_t>((kDVScan88[p] & 7) * 8 + (kDVScan88[p] >> 3));
      index[1][p] = static_cast<uint8_t>((kDVScan248[p] & 7) * 8 + (kDVScan248[p] >> 3));
    }
  }
};
constexpr TransformScan kTransformScan;

const DVTransformTable& transform_table(DVWeighting which) {
  const DVEncoderTables& t = dv_encoder_tables();
  // `which` indexes this list directly, so its order must follow the values of DVWeighting. The
  // constructor of PerWeighting depends on the same order.
  const DVTransformTable* tables[kDVWeightingCount] = {&t.sd88,       &t.sd248,       &t.hd720.luma,
                                                       &t.hd720.chroma, &t.hd1080.luma, &t.hd1080.chroma};
  return *tables[which];
}

// The scale of transform index k: the transform value over the table's step
// 65536 / multiplier, in single precision.
float weight_scale(const DVTransformTable& t, int k) { return static_cast<float>(t.multiplier[k]) / 65536.0f; }

// The HD weightings all use the 8-8 scan, matching their 8-8 transform, even where a macroblock is
// later marked as field coded.
int scan_mode(DVWeighting which) { return which == kDVWeightingSD248 ? 1 : 0; }

float weight_rounding(DVWeighting which) {
  return which == kDVWeightingSD88 || which == kDVWeightingSD248 ? kDVWeightRoundingSD : kDVWeightRoundingHD;
}

// The weighting in transform order, for the SSE2 build.
struct Weighting {
  // The alignment is needed by the aligned loads in dv_weight_scan_sse2.
  alignas(16) float scale[64];
  float rounding;
  explicit Weighting(DVWeighting which) : rounding(weight_rounding(which)) {
    for (int k = 0; k < 64; ++k) scale[k] = weight_scale(transform_table(which), k);
  }
};

// One Table per weighting, each built from its own DVWeighting value, so that a look-up is a plain
// array index.
template <typename Table>
struct PerWeighting {
  Table table[kDVWeightingCount];
  PerWeighting()
      : table{Table(kDVWeightingSD88),        Table(kDVWeightingSD248),      Table(kDVWeightingHD720Luma),
              Table(kDVWeightingHD720Chroma), Table(kDVWeightingHD1080Luma), Table(kDVWeightingHD1080Chroma)} {}
};

const Weighting& weighting(DVWeighting which) {
  static const PerWeighting<Weighting> weightings;
  return weightings.table[which];
}

struct ScanWeighting : DVScanWeighting {
  explicit ScanWeighting(DVWeighting which) : DVScanWeighting{} {
    rounding = weight_rounding(which);
    // source and scale are indexed by scan position, for code that reorders before it weights.
    // transform_scale is indexed by transform position, for code that weights first.
    for (int p = 0; p < 64; ++p) {
      source[p] = kTransformScan.index[scan_mode(which)][p];
      source16[p] = static_cast<uint16_t>(source[p]);
      scale[p] = weight_scale(transform_table(which), source[p]);
      transform_scale[p] = weight_scale(transform_table(which), p);
    }
  }
};

// The scan order is fixed per mode, so the copy unrolls to constant offsets.
template <int Mode>
void place_in_scan_order(int16_t* scanned, const int16_t* weighted) {
  // DC travels separately in block.dc. dv_measure_block relies on this zero to keep position 0 out
  // of the peak and the sum.
  scanned[0] = 0;
#pragma GCC unroll 64
  for (int p = 1; p < 64; ++p) scanned[p] = weighted[kTransformScan.index[Mode][p]];
}

using WeightScan = void (*)(int16_t*, const float*, DVWeighting);

// Tests the widest instruction set first and keeps the answer, so the CPU is asked only on the
// first call.
WeightScan chosen_weight_scan() {
  static const WeightScan chosen = dv_weight_scan_has_avx512() ? dv_weight_scan_avx512
                                   : dv_fdct_has_avx2()          ? dv_weight_scan_avx2
                                                                 : dv_weight_scan_sse2;
  return chosen;
}

// The stage in separate steps: transform, weighting and scan, measure.
void transform_in_steps(DVEncodeBlock& block, const uint8_t* samples, bool field_mode, DVWeighting which) {
  alignas(16) float x[64];
  if (field_mode) {
    dv_fdct_248(x, samples);
  } else {
    dv_fdct_88(x, samples);
  }
  // Fills block.unquantised, which dv_measure_block reads, so measuring must come last. x[0] is
  // still the unweighted DC term and is cut to an integer before dv_dc_value.
  chosen_weight_scan()(block.unquantised, x, which);
  block.dc = dv_dc_value(static_cast<int32_t>(x[0]));
  dv_measure_block(block);
}

DVBlockTransform chosen_block_transform() {
  static const DVBlockTransform chosen =
      dv_transform_block_has_avx512() ? dv_transform_block_avx512 : transform_in_steps;
  return chosen;
}

DVWeighting sd_weighting(const DVEncodeBlock& block) { return block.mode == 1 ? kDVWeightingSD248 : kDVWeightingSD88; }

// Sets by hand what the transform would have set, because the caller leaves such a block out of
// the mask and old values would otherwise remain.
void empty_block(DVEncodeBlock& block) {
  std::memset(block.unquantised, 0, sizeof block.unquantised);
  block.dc = 0;
  block.mode = 0;
  block.peak = block.ac_sum = 0;
}

// Out of line and cold: the tables are built once, and the look-up of
// every block then saves no registers for the building.
[[gnu::noinline, gnu::cold]] PerWeighting<ScanWeighting> make_scan_weightings() {
  return PerWeighting<ScanWeighting>{};
}

}  // namespace

// Sums the absolute differences within line pairs 0/1, 2/3, 4/5 and 6/7, a measure of how far the
// two fields differ. A difference of 10 in every sample gives 4 * 8 * 10 = 320.
int dv_field_difference(const uint8_t* block) {
  int sum = 0;
  for (int pair = 0; pair < 4; ++pair) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 16 * pair));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 16 * pair + 8));
    sum += _mm_cvtsi128_si32(_mm_sad_epu8(a, b));
  }
  return sum;
}

void dv_encode_transform_sd(DVEncodeMacroblock& mb, const DVMacroblock& samples) {
  mb.block_count = 6;
  DVWeighting which[6];
  for (int b = 0; b < 6; ++b) {
    DVEncodeBlock& block = mb.blocks[b];
    // A large difference between neighbouring lines selects the 2-4-8 transform; a value equal to
    // the limit already does.
    block.mode = dv_field_difference(samples.block[b]) >= kDVFieldDifferenceLimit ? 1 : 0;
    which[b] = sd_weighting(block);
  }
  dv_encode_blocks(mb, samples, which, 0x3F);
}

void dv_encode_transform_dv50(DVEncodeMacroblock& mb, const DVMacroblock& samples) {
  mb.block_count = 6;
  DVWeighting which[6];
  uint32_t coded = 0;
  for (int b = 0; b < 6; ++b) {
    DVEncodeBlock& block = mb.blocks[b];
    // These two blocks carry no samples to code here. Their `which` entries stay unset, which is
    // harmless only because their bits in `coded` stay clear.
    if (b == kDVBlockY1 || b == kDVBlockY3) {
      empty_block(block);
      continue;
    }
    block.mode = dv_field_difference(samples.block[b]) >= kDVFieldDifferenceLimit ? 1 : 0;
    which[b] = sd_weighting(block);
    coded |= 1u << b;
  }
  dv_encode_blocks(mb, samples, which, coded);
}

// Needs mode (0 or 1) and which[b] set for every block in the mask; both are indexed by block
// number, not by position in the mask.
void dv_encode_blocks(DVEncodeMacroblock& mb, const DVMacroblock& samples, const DVWeighting* which,
                      uint32_t blocks) {
  const auto single = [&](int b) {
    chosen_block_transform()(mb.blocks[b], samples.block[b], mb.blocks[b].mode == 1, which[b]);
  };
  if (!dv_transform_block_has_avx512()) {
    for (uint32_t m = blocks; m != 0; m &= m - 1) single(__builtin_ctz(m));
    return;
  }
  // A block waits for the next of its mode, if one follows.
  int waiting[2] = {-1, -1};
  // Lowest block first, two of equal mode at a time. With modes 0 1 0 0 0 0 the pairs are 0+2 and
  // 3+4, and blocks 5 and 1 are left for the loop below. Partners may differ in weighting, as luma
  // and chroma do, but not in transform.
  for (uint32_t m = blocks; m != 0; m &= m - 1) {
    const int b = __builtin_ctz(m);
    const int mode = mb.blocks[b].mode;
    const int a = waiting[mode];
    if (a < 0) {
      waiting[mode] = b;
      continue;
    }
    dv_transform_block_pair_avx512(mb.blocks[a], samples.block[a], which[a], mb.blocks[b], samples.block[b], which[b],
                                   mode == 1);
    waiting[mode] = -1;
  }
  // At most one block per mode is still waiting, and it goes through the single-block transform.
  for (const int b : waiting) {
    if (b >= 0) single(b);
  }
}

// Gives callers outside this file the stepwise path even where the combined AVX-512 stage would be
// chosen. The weighting step inside still follows the CPU.
void dv_transform_block_in_steps(DVEncodeBlock& block, const uint8_t* samples, bool field_mode, DVWeighting which) {
  transform_in_steps(block, samples, field_mode, which);
}

void dv_measure_block(DVEncodeBlock& block) {
  const __m128i low_bits = _mm_set1_epi16(0x3FF);
  const __m128i magnitude_mask = _mm_set1_epi16(static_cast<int16_t>(kDVCoefficientMagnitude));
  __m128i peak = _mm_setzero_si128();
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block.unquantised + i));
    // The sign has to be masked off first, or the signed maximum would compare negative
    // coefficients as small numbers.
    peak = _mm_max_epi16(peak, _mm_and_si128(v, magnitude_mask));
    // Multiplying by one and adding neighbours widens the values to 32-bit lanes, so the running
    // sum does not overflow 16 bits.
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_and_si128(v, low_bits), _mm_set1_epi16(1)));
  }
  // Folds eight lanes to four, two and one; the lowest lane then holds the overall maximum, and
  // the cast below drops the others.
  peak = _mm_max_epi16(peak, _mm_srli_si128(peak, 8));
  peak = _mm_max_epi16(peak, _mm_srli_si128(peak, 4));
  peak = _mm_max_epi16(peak, _mm_srli_si128(peak, 2));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
  // Position 0 is always 0, so it adds nothing.
  block.peak = static_cast<uint16_t>(_mm_cvtsi128_si32(peak));
  // Larger sums are held at 32767, so a total of 40000 is stored as 32767 instead of wrapping.
  block.ac_sum = static_cast<uint16_t>(std::min(_mm_cvtsi128_si32(sum), 32767));
}

const DVScanWeighting& dv_scan_weighting(DVWeighting which) {
  static const PerWeighting<ScanWeighting> weightings = make_scan_weightings();
  return weightings.table[which];
}

bool dv_weight_scan_has_avx512() {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vl");
  return available;
}

// Works on magnitudes so that rounding is symmetric about zero, then puts the sign back. Results
// stay in transform order until the final reordering. `x` must be 16-byte aligned.
void dv_weight_scan_sse2(int16_t* scanned, const float* x, DVWeighting which) {
  const Weighting& w = weighting(which);
  alignas(16) int16_t weighted[64];
  const __m128 sign_mask = _mm_set1_ps(-0.0f);
  const __m128 rounding = _mm_set1_ps(w.rounding);
  const __m128 first_level = _mm_set1_ps(kDVWeightFirstLevel);
  const __m128i sign_bit = _mm_set1_epi16(static_cast<int16_t>(kDVCoefficientSign));
  for (int i = 0; i < 64; i += 8) {
    __m128i half[2];
    __m128i negative[2];
    for (int j = 0; j < 2; ++j) {
      const int k = i + 4 * j;
      const __m128 value = _mm_load_ps(x + k);
      const __m128 magnitude = _mm_andnot_ps(sign_mask, value);
      const __m128 scaled = _mm_mul_ps(magnitude, _mm_load_ps(w.scale + k));
      // The threshold tests the scaled value before rounding is added, so a value below the first
      // level becomes 0 even if rounding would have lifted it to 1.
      half[j] = _mm_and_si128(_mm_cvttps_epi32(_mm_add_ps(scaled, rounding)),
                              _mm_castps_si128(_mm_cmpge_ps(scaled, first_level)));
      // Shifting the float's bits right by 31 spreads its sign bit into a mask of all ones or all
      // zeros.
      negative[j] = _mm_srai_epi32(_mm_castps_si128(value), 31);
    }
    const __m128i magnitudes = _mm_packs_epi32(half[0], half[1]);
    const __m128i sign = _mm_and_si128(_mm_packs_epi32(negative[0], negative[1]), sign_bit);
    // Keeps the sign bit off zero magnitudes. A negative value that weights to 0 must be stored as
    // plain 0, not as a sign bit alone.
    const __m128i nonzero = _mm_xor_si128(_mm_cmpeq_epi16(magnitudes, _mm_setzero_si128()),
                                          _mm_set1_epi16(-1));
    _mm_store_si128(reinterpret_cast<__m128i*>(weighted + i),
                    _mm_or_si128(magnitudes, _mm_and_si128(sign, nonzero)));
  }
  if (scan_mode(which) == 1) {
    place_in_scan_order<1>(scanned, weighted);
  } else {
    place_in_scan_order<0>(scanned, weighted);
  }
}
