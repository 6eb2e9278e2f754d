#include "dv/encode/quant.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "dv/core/converters.h"
#include "dv/core/tables.h"
#include "dv/encode/vlc_encode.h"
#include "korvan/korvan.h"

namespace {

struct QnoStep {
  int threshold;
  uint8_t qno;
};

// Rows by the number of flat macroblocks; the first threshold the activity
// reaches gives the QNO, taken strictly in the listed order.
struct QnoRow {
  QnoStep steps[13];
  int count;
};

constexpr QnoRow kThresholdsNormal[6] = {
    {{{3450, 0}, {2400, 1}, {2141, 2}, {1572, 3}, {1410, 4}, {1200, 5}, {820, 6}, {750, 7},
      {740, 9}, {730, 11}, {680, 13}, {450, 14}, {0, 15}}, 13},
    {{{3790, 0}, {3009, 1}, {2550, 2}, {2123, 3}, {1754, 4}, {1362, 5}, {1052, 6}, {969, 7},
      {900, 9}, {850, 11}, {750, 13}, {600, 14}, {0, 15}}, 13},
    {{{5120, 0}, {4120, 1}, {3643, 2}, {3043, 3}, {2572, 4}, {2100, 5}, {1800, 7}, {1552, 8},
      {1220, 9}, {1020, 11}, {900, 13}, {620, 14}, {0, 15}}, 13},
    {{{4360, 3}, {3880, 4}, {3286, 5}, {2852, 6}, {2400, 7}, {1871, 9}, {1510, 11}, {1340, 13},
      {890, 14}, {0, 15}}, 10},
    {{{5075, 5}, {4300, 6}, {3780, 7}, {3430, 8}, {3041, 9}, {2680, 10}, {2405, 11}, {2084, 13},
      {1370, 14}, {0, 15}}, 10},
    {{{0, 15}}, 1},
};

constexpr QnoRow kThresholdsSinglePass[6] = {
    {{{2400, 0}, {2141, 1}, {1572, 2}, {1410, 3}, {1200, 4}, {820, 5}, {750, 6}, {740, 7},
      {730, 9}, {680, 11}, {600, 13}, {400, 14}, {0, 15}}, 13},
    {{{3342, 0}, {2676, 1}, {2421, 2}, {1826, 3}, {1682, 4}, {1342, 5}, {1063, 6}, {875, 7},
      {808, 9}, {757, 11}, {700, 13}, {450, 14}, {0, 15}}, 13},
    {{{4301, 0}, {3940, 1}, {3347, 2}, {2740, 3}, {2405, 4}, {1752, 5}, {1353, 7}, {885, 9},
      {953, 11}, {874, 13}, {500, 14}, {0, 15}}, 12},
    {{{4187, 3}, {3565, 4}, {3008, 5}, {2696, 6}, {2027, 7}, {1585, 9}, {1435, 11}, {1268, 13},
      {600, 14}, {0, 15}}, 10},
    {{{4804, 5}, {3983, 6}, {3574, 7}, {3294, 8}, {2788, 9}, {2571, 10}, {2239, 11}, {1974, 13},
      {786, 14}, {0, 15}}, 10},
    {{{0, 15}}, 1},
};

constexpr int kMaxQno = 15;

// Classes by a block's largest AC magnitude (the whole magnitude: its low
// bits alone would call a block of 1030 quiet). With the counted rate
// control, luma blocks take the class whose steps keep every amplitude
// codable at the finest QNO and chroma blocks start one class coarser; the
// rate control then spends what the segment has left on finer classes
// (dv_spend_on_classes), so the chroma of pictures that fit keeps its
// precision while busy segments take bits from chroma before luma. The
// single-pass QNO table assumes the graded classes that quiet blocks get
// there, chroma a class or two coarser than luma.
// The rules are chosen once per macroblock, not tested per block.
template <bool kSinglePass>
int luma_class(int max) {
  if (kSinglePass && max <= kDVClass0Limit) return 0;
  if (kSinglePass && max <= kDVClass1Limit) return 1;
  return max <= kDVClass2Limit ? 2 : 3;
}
template <bool kSinglePass>
int cr_class(int max) {
  if (!kSinglePass) return 3;
  return max <= 4 ? 1 : max <= 11 ? 2 : 3;
}
template <bool kSinglePass>
int cb_class(int max) {
  if (!kSinglePass) return 3;
  return max <= 4 ? 2 : 3;
}

template <bool kSinglePass>
void classify_macroblock(DVEncodeMacroblock& mb) {
  int activity = 0;
  for (int b = 0; b < 4; ++b) {
    DVEncodeBlock& block = mb.blocks[b];
    const int klass = luma_class<kSinglePass>(block.peak);
    block.klass = static_cast<uint8_t>(klass);
    activity += klass == 3 ? block.ac_sum >> 1 : block.ac_sum;
  }
  mb.blocks[kDVBlockCr].klass = static_cast<uint8_t>(cr_class<kSinglePass>(mb.blocks[kDVBlockCr].peak));
  mb.blocks[kDVBlockCb].klass = static_cast<uint8_t>(cb_class<kSinglePass>(mb.blocks[kDVBlockCb].peak));
  mb.activity = activity;
}

constexpr bool area_0_shifts_least() {
  for (const auto& shifts : kDVAreaShifts) {
    for (uint8_t shift : shifts) {
      if (shift < shifts[0]) return false;
    }
  }
  return true;
}
static_assert(area_0_shifts_least(), "dv_first_nonzero takes area 0's shift");

constexpr DVAreaQuantisers make_area_quantisers() {
  DVAreaQuantisers t{};
  for (int q = 0; q < 13; ++q) {
    t.first_nonzero[q] = static_cast<uint16_t>(dv_first_nonzero(q));
    for (int p = 1; p < 64; ++p) {
      const int shift = kDVAreaShifts[q][dv_scan_area(p)];
      t.multiplier[q][p] = static_cast<uint16_t>(1u << (15 - shift));
      t.rounding[q][p] = kDVShiftRounding[shift];
    }
  }
  return t;
}

using PositionLister = void (*)(uint8_t* positions, uint64_t nonzero);

PositionLister list_positions() {
  static const PositionLister chosen = dv_list_positions_has_avx512() ? dv_list_positions_avx512 : dv_list_positions;
  return chosen;
}

constexpr uint64_t kEveryByte = 0x0101010101010101;

// The set bits of each byte value: their numbers in ascending order, one a
// byte from the lowest, and how many there are.
struct BitLists {
  uint64_t positions[256];
  uint8_t count[256];
  constexpr BitLists() : positions{}, count{} {
    for (int value = 0; value < 256; ++value) {
      for (int bit = 0; bit < 8; ++bit) {
        if ((value >> bit & 1) == 0) continue;
        positions[value] |= uint64_t(bit) << (8 * count[value]);
        ++count[value];
      }
    }
  }
};
constexpr BitLists kBitLists;

}  // namespace

constinit const DVAreaQuantisers kDVAreaQuantisers = make_area_quantisers();

int dv_count_at_step(const int16_t* weighted, int step_index) {
  alignas(16) uint16_t magnitudes[64];
  const uint64_t nonzero = dv_quantize_magnitudes(weighted, step_index, magnitudes);
  return dv_count_magnitude_bits(magnitudes, nonzero);
}

DVStepCounter dv_area_counter() {
  static const DVStepCounter chosen = dv_count_has_avx512() ? dv_count_at_step_avx512 : dv_count_at_step;
  return chosen;
}

void dv_quantize_block_at_step(DVEncodeBlock& block, int step_index) {
  alignas(16) uint16_t magnitudes[64];
  dv_set_quantized(block, magnitudes, dv_quantize_magnitudes(block.unquantised, step_index, magnitudes));
}

void dv_quantize_block(DVEncodeBlock& block, int qno) {
  static const DVBlockQuantizer chosen =
      dv_count_has_avx512() ? dv_quantize_block_at_step_avx512 : dv_quantize_block_at_step;
  chosen(block, kDVStepIndex[block.klass][qno]);
}

void dv_set_quantized(DVEncodeBlock& block, const uint16_t* magnitudes, uint64_t nonzero) {
  const __m128i sign_mask = _mm_set1_epi16(static_cast<int16_t>(kDVCoefficientSign));
  for (int i = 0; i < 64; i += 8) {
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(block.unquantised + i));
    const __m128i shifted = _mm_load_si128(reinterpret_cast<const __m128i*>(magnitudes + i));
    // A magnitude that shifts to 0 loses its sign too.
    const __m128i zero = _mm_cmpeq_epi16(shifted, _mm_setzero_si128());
    const __m128i sign = _mm_andnot_si128(zero, _mm_and_si128(c, sign_mask));
    _mm_store_si128(reinterpret_cast<__m128i*>(block.coefficients + i), _mm_or_si128(shifted, sign));
  }
  list_positions()(block.positions, nonzero);
}

void dv_clear_quantized(DVEncodeBlock& block) {
  block.positions[0] = 0;
  block.bits = kDVEndOfBlockLength;
}

void dv_list_positions(uint8_t* positions, uint64_t nonzero) {
  int n = 0;
  // Eight positions a step, up to the last non-zero byte of the mask: the
  // byte's list moved to its place, stored as a whole word. What the word
  // writes past the list, the next list or the end mark overwrites; n is at
  // most 8 i - 1 at byte i (position 0 is never listed), so the stores stay
  // within the 64 bytes.
  uint64_t offset = 0;
  for (uint64_t rest = nonzero & ~uint64_t{1}; rest != 0; rest >>= 8, offset += kEveryByte * 8) {
    const unsigned byte = rest & 0xFF;
    const uint64_t list = kBitLists.positions[byte] + offset;
    std::memcpy(positions + n, &list, sizeof list);
    n += kBitLists.count[byte];
  }
  positions[n] = 0;
}

uint8_t dv_choose_qno(int activity, int flat_count, bool single_pass) {
  const QnoRow& row = (single_pass ? kThresholdsSinglePass : kThresholdsNormal)[flat_count];
  for (int i = 0; i < row.count; ++i) {
    if (activity >= row.steps[i].threshold) return row.steps[i].qno;
  }
  return kMaxQno;
}

void dv_classify_sd(DVEncodeSegment& segment, uint32_t flags) {
  const bool single_pass = (flags & kDVFlagSinglePass) != 0;
  int flat = 0;
  for (DVEncodeMacroblock& mb : segment) {
    if (single_pass) {
      classify_macroblock<true>(mb);
    } else {
      classify_macroblock<false>(mb);
    }
    if (mb.activity <= kDVFlatActivity) ++flat;
  }
  for (DVEncodeMacroblock& mb : segment) {
    mb.qno = dv_choose_qno(mb.activity, flat, single_pass);
    mb.sta = 0;
    for (int b = 0; b < mb.block_count; ++b) {
      std::fill(std::begin(mb.blocks[b].bits_at_step), std::end(mb.blocks[b].bits_at_step), 0);
    }
  }
}

int dv_quantize_segment(DVEncodeSegment& segment) {
  int total = 0;
  for (DVEncodeMacroblock& mb : segment) {
    mb.bits = 0;
    for (int b = 0; b < mb.block_count; ++b) {
      DVEncodeBlock& block = mb.blocks[b];
      const int step = kDVStepIndex[block.klass][mb.qno];
      if (block.peak < kDVAreaQuantisers.first_nonzero[step]) {
        dv_clear_quantized(block);
        mb.bits += block.bits;
        continue;
      }
      dv_quantize_block(block, mb.qno);
      // The rate control may have counted this step already.
      const uint16_t counted = block.bits_at_step[step];
      block.bits = counted ? counted
                           : static_cast<uint16_t>(dv_count_block_bits(block.coefficients, block.positions));
      mb.bits += block.bits;
    }
    total += mb.bits;
  }
  return total;
}

