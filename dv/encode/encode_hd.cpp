#include "dv/encode/encode_hd.h"

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "dv/encode/encode_transform.h"
#include "dv/encode/quant.h"
#include "dv/encode/rate_control.h"
#include "dv/core/tables.h"
#include "dv/encode/vlc_encode.h"

namespace {

constexpr uint32_t kBottomRowY = 1072;

// The class and QNO pair of each step index: the first pair the step table
// gives it, highest class first, so that the chroma blocks of a macroblock
// have the most finer steps (lower classes at its QNO) to go to.
struct QuantiserTable {
  DVHDQuantiser pair[kDVHDStepCount];
  constexpr QuantiserTable() : pair{} {
    bool found[kDVHDStepCount] = {};
    for (int klass = 3; klass >= 0; --klass) {
      for (int qno = 0; qno < 16; ++qno) {
        const int index = kDVHDStepIndex[klass][qno];
        // Only the steps the standard lists for a pair (indices below
        // kDVHDStepCount) are sent.
        if (index >= kDVHDStepCount || found[index]) continue;
        found[index] = true;
        pair[index] = {static_cast<uint8_t>(klass), static_cast<uint8_t>(qno)};
      }
    }
  }
};
constexpr QuantiserTable kQuantisers;


// The 16 luma lines of a macroblock, frame order.
struct LumaLines {
  alignas(16) uint8_t line[16][16];
  explicit LumaLines(const DVMacroblock& mb) {
    for (int r = 0; r < 16; ++r) {
      const int upper = r < 8 ? kDVBlockY0 : kDVBlockY2;
      std::memcpy(line[r], mb.block[upper] + 8 * (r & 7), 8);
      std::memcpy(line[r] + 8, mb.block[upper + 1] + 8 * (r & 7), 8);
    }
  }
  // Sum of absolute differences between lines r and r + distance.
  int activity(int distance) const {
    int sum = 0;
    for (int r = 0; r + distance < 16; ++r) {
      const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(line[r]));
      const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(line[r + distance]));
      const __m128i sad = _mm_sad_epu8(a, b);
      sum += _mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4);
    }
    return sum;
  }
};

// Lines 0-7 of `upper` and 8-15 of `lower` into the even and the odd lines.
void split_pair(uint8_t* upper, uint8_t* lower) {
  uint8_t lines[16][8];
  std::memcpy(lines[0], upper, 64);
  std::memcpy(lines[8], lower, 64);
  for (int j = 0; j < 8; ++j) {
    std::memcpy(upper + 8 * j, lines[2 * j], 8);
    std::memcpy(lower + 8 * j, lines[2 * j + 1], 8);
  }
}

void transform_hd(DVEncodeMacroblock& mb, const DVMacroblock& samples, bool field, DVWeighting luma,
                  DVWeighting chroma) {
  mb.block_count = kDVEncodeMaxBlocks;
  DVWeighting which[kDVEncodeMaxBlocks];
  for (int b = 0; b < kDVEncodeMaxBlocks; ++b) {
    // Every block takes the 8-8 transform; the mode only marks field blocks.
    mb.blocks[b].mode = 0;
    which[b] = b < 4 ? luma : chroma;
  }
  dv_encode_blocks(mb, samples, which, (1u << kDVEncodeMaxBlocks) - 1);
  for (int b = 0; b < kDVEncodeMaxBlocks; ++b) mb.blocks[b].mode = field ? 1 : 0;
}

DVBlockQuantizer block_quantizer() {
  static const DVBlockQuantizer chosen =
      dv_count_has_avx512() ? dv_quantize_block_at_step_hd_avx512 : dv_quantize_block_at_step_hd;
  return chosen;
}

DVStepCounter step_counter() {
  static const DVStepCounter chosen = dv_count_has_avx512() ? dv_count_at_step_hd_avx512 : dv_count_at_step_hd;
  return chosen;
}

int block_bits(DVEncodeBlock& block, int step) {
  return dv_block_bits_at_step(block, step, step_counter(), dv_hd_first_nonzero(step));
}

// Bits of a macroblock at a step; once they pass `limit`, some number above
// it (the blocks after are not counted: the caller only asks whether it fits).
int macroblock_bits(DVEncodeMacroblock& mb, int step, int limit) {
  int bits = 0;
  for (int b = 0; b < mb.block_count && bits <= limit; ++b) bits += block_bits(mb.blocks[b], step);
  return bits;
}

// Whether a magnitude quantises at a step to no more than the codes can send.
bool codable_at(int magnitude, int step) {
  return (2 * magnitude + kDVHDStepMultipliers.offset[step]) / (2 * dv_hd_step_of(step)) <= kDVMaxAmplitude;
}

// The finest step at which no quantised magnitude of the macroblock exceeds
// what the codes can send.
int finest_step(const DVEncodeMacroblock& mb) {
  int largest = 0;
  for (int b = 0; b < mb.block_count; ++b) largest = std::max<int>(largest, mb.blocks[b].peak);
  int step = 0;
  while (step + 1 < kDVHDStepCount && !codable_at(largest, step)) ++step;
  return step;
}

// The step index of a block at its class and its macroblock's QNO.
int block_step(const DVEncodeBlock& block, int qno) {
  return kDVHDStepIndex[block.klass][qno];
}

struct SegmentSteps {
  int step[kDVSegmentMacroblockCount];
  int finest[kDVSegmentMacroblockCount];
  int bits[kDVSegmentMacroblockCount];
};

// Segment bits with every macroblock at `common` or its finest step.
int bits_at_common_step(DVEncodeSegment& segment, SegmentSteps& s, int common) {
  int total = 0;
  for (int m = 0; m < kDVSegmentMacroblockCount; ++m) {
    s.step[m] = std::max(common, s.finest[m]);
    s.bits[m] = macroblock_bits(segment[m], s.step[m], INT_MAX);
    total += s.bits[m];
  }
  return total;
}

// Whether the segment fits with every macroblock at `common` or its finest
// step; counting stops once the budget is passed.
bool fits_at_common_step(DVEncodeSegment& segment, const SegmentSteps& s, int common) {
  int total = 0;
  for (int m = 0; m < kDVSegmentMacroblockCount && total <= kDVSegmentBudgetHD; ++m) {
    total += macroblock_bits(segment[m], std::max(common, s.finest[m]), kDVSegmentBudgetHD - total);
  }
  return total <= kDVSegmentBudgetHD;
}

// The finest common step that fits (the coarsest when none does).
int fit_common_step(DVEncodeSegment& segment, SegmentSteps& s) {
  int lo = 0, hi = kDVHDStepCount - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (fits_at_common_step(segment, s, mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return bits_at_common_step(segment, s, lo);
}

// Refines macroblocks one step at a time, in segment order, while the
// segment stays within its budget.
int spend_spare_bits(DVEncodeSegment& segment, SegmentSteps& s, int total) {
  bool open[kDVSegmentMacroblockCount];
  for (int m = 0; m < kDVSegmentMacroblockCount; ++m) open[m] = s.step[m] > s.finest[m];
  for (bool refined = true; refined && total < kDVSegmentBudgetHD;) {
    refined = false;
    for (int m = 0; m < kDVSegmentMacroblockCount; ++m) {
      if (!open[m]) continue;
      const int bits = macroblock_bits(segment[m], s.step[m] - 1, kDVSegmentBudgetHD - total + s.bits[m]);
      if (total + bits - s.bits[m] > kDVSegmentBudgetHD) {
        open[m] = false;
        continue;
      }
      total += bits - s.bits[m];
      s.bits[m] = bits;
      --s.step[m];
      refined = true;
      open[m] = s.step[m] > s.finest[m];
    }
  }
  return total;
}

// Lowers the class of a chroma block by one (the finer step at its QNO),
// if its amplitudes stay codable there and the segment (`total` bits) stays
// within its budget. Returns whether the block may go finer again.
bool try_finer_chroma(DVEncodeMacroblock& mb, DVEncodeBlock& block, int& total) {
  if (block.klass == 0) return false;
  const int step = block_step(block, mb.qno);
  const int finer = kDVHDStepIndex[block.klass - 1][mb.qno];
  if (!codable_at(block.peak, finer)) return false;
  const int change = block_bits(block, finer) - block_bits(block, step);
  if (total + change > kDVSegmentBudgetHD) return false;
  total += change;
  block.klass = static_cast<uint8_t>(block.klass - 1);
  return block.klass > 0;
}

// Spends what the macroblock steps leave on finer chroma steps, one class
// at a time, round after round in segment order: at a common step, chroma
// loses more than luma on sharp coloured edges.
void spend_on_chroma_classes(DVEncodeSegment& segment, int total) {
  constexpr int kChromaBlocks = kDVEncodeMaxBlocks - kDVBlockCr0;
  uint32_t open = (1u << (kChromaBlocks * kDVSegmentMacroblockCount)) - 1;
  while (open != 0 && total < kDVSegmentBudgetHD) {
    for (uint32_t pass = open; pass != 0; pass &= pass - 1) {
      const int i = __builtin_ctz(pass);
      DVEncodeMacroblock& mb = segment[i / kChromaBlocks];
      if (!try_finer_chroma(mb, mb.blocks[kDVBlockCr0 + i % kChromaBlocks], total)) open &= ~(1u << i);
    }
  }
}

}  // namespace

void dv_split_hd_fields(DVMacroblock& samples) {
  split_pair(samples.block[kDVBlockY0], samples.block[kDVBlockY2]);
  split_pair(samples.block[kDVBlockY1], samples.block[kDVBlockY3]);
  split_pair(samples.block[kDVBlockCr0], samples.block[kDVBlockCr1]);
  split_pair(samples.block[kDVBlockCb0], samples.block[kDVBlockCb1]);
}

bool dv_hd_prefers_fields(const DVMacroblock& samples) {
  const LumaLines lines(samples);
  const int frame = lines.activity(1), field = lines.activity(2);
  return field * 16 < frame * kDVFieldActivityRatio16 && frame - field >= kDVFieldActivityMargin;
}

void dv_encode_transform_hd720(DVEncodeMacroblock& mb, DVMacroblock& samples, uint32_t) {
  transform_hd(mb, samples, false, kDVWeightingHD720Luma, kDVWeightingHD720Chroma);
}

void dv_encode_transform_hd1080(DVEncodeMacroblock& mb, DVMacroblock& samples, uint32_t y) {
  const bool field = y != kBottomRowY && dv_hd_prefers_fields(samples);
  if (field) dv_split_hd_fields(samples);
  transform_hd(mb, samples, field, kDVWeightingHD1080Luma, kDVWeightingHD1080Chroma);
}

void dv_quantize_block_at_step_hd(DVEncodeBlock& block, int step_index) {
  alignas(16) uint16_t magnitudes[64];
  dv_set_quantized(block, magnitudes, dv_quantize_magnitudes_hd(block.unquantised, step_index, magnitudes));
}

int dv_count_at_step_hd(const int16_t* weighted, int step_index) {
  alignas(16) uint16_t magnitudes[64];
  const uint64_t nonzero = dv_quantize_magnitudes_hd(weighted, step_index, magnitudes);
  return dv_count_magnitude_bits(magnitudes, nonzero);
}

DVHDQuantiser dv_hd_quantiser(int step_index) {
  return kQuantisers.pair[step_index];
}

uint64_t dv_quantize_magnitudes_hd(const int16_t* weighted, int step_index, uint16_t* magnitudes) {
  const __m128i magnitude_mask = _mm_set1_epi16(static_cast<int16_t>(kDVCoefficientMagnitude));
  const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(kDVHDStepMultipliers.offset[step_index]));
  const __m128i multiplier = _mm_set1_epi16(static_cast<int16_t>(kDVHDStepMultipliers.value[step_index]));
  // Magnitudes past any the transform gives are held where 2 m + offset
  // still fits 16 bits.
  const __m128i largest_magnitude = _mm_set1_epi16(0x3FFF);
  const __m128i max_amplitude = _mm_set1_epi16(kDVMaxAmplitude);
  uint64_t nonzero = 0;
  for (int i = 0; i < 64; i += 8) {
    const __m128i m = _mm_min_epi16(
        _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(weighted + i)), magnitude_mask),
        largest_magnitude);
    const __m128i q = _mm_mulhi_epu16(_mm_add_epi16(_mm_slli_epi16(m, 1), offset), multiplier);
    // The code table ends at amplitude 255.
    _mm_store_si128(reinterpret_cast<__m128i*>(magnitudes + i), _mm_min_epi16(q, max_amplitude));
    const __m128i zero = _mm_cmpeq_epi16(q, _mm_setzero_si128());
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(zero, zero))) & 0xFF;
    nonzero |= uint64_t{~bits & 0xFF} << i;
  }
  return nonzero & ~uint64_t{1};
}

void dv_code_segment_hd(DVEncodeSegment& segment) {
  SegmentSteps s;
  for (int m = 0; m < kDVSegmentMacroblockCount; ++m) {
    DVEncodeMacroblock& mb = segment[m];
    for (int b = 0; b < mb.block_count; ++b) {
      std::fill(std::begin(mb.blocks[b].bits_at_step), std::end(mb.blocks[b].bits_at_step), 0);
    }
    s.finest[m] = finest_step(mb);
  }
  const int spent = spend_spare_bits(segment, s, fit_common_step(segment, s));
  for (int m = 0; m < kDVSegmentMacroblockCount; ++m) {
    DVEncodeMacroblock& mb = segment[m];
    const DVHDQuantiser q = dv_hd_quantiser(s.step[m]);
    mb.qno = q.qno;
    mb.sta = 0;
    for (int b = 0; b < mb.block_count; ++b) mb.blocks[b].klass = q.klass;
  }
  spend_on_chroma_classes(segment, spent);
  int total = 0;
  for (DVEncodeMacroblock& mb : segment) {
    mb.bits = 0;
    for (int b = 0; b < mb.block_count; ++b) {
      DVEncodeBlock& block = mb.blocks[b];
      const int step = block_step(block, mb.qno);
      if (block.peak < dv_hd_first_nonzero(step)) {
        dv_clear_quantized(block);
      } else {
        block_quantizer()(block, step);
        block.bits = static_cast<uint16_t>(block_bits(block, step));
      }
      mb.bits += block.bits;
    }
    total += mb.bits;
  }
  dv_fit_segment(segment, total, kDVSegmentBudgetHD);
}
