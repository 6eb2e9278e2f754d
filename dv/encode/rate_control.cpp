#include "dv/encode/rate_control.h"

#include <climits>

#include "dv/encode/quant.h"
#include "dv/core/converters.h"
#include "dv/core/tables.h"
#include "dv/encode/vlc_encode.h"

namespace {

constexpr int kMaxQno = 15;

// The macroblock with the most bits whose QNO can still go down; the first
// in segment order wins a tie.
DVEncodeMacroblock* largest_lowerable(DVEncodeSegment& segment) {
  DVEncodeMacroblock* best = nullptr;
  for (DVEncodeMacroblock& mb : segment) {
    if (mb.qno != 0 && (!best || mb.bits > best->bits)) best = &mb;
  }
  return best;
}

// Bits of a block at a QNO, counted once per step index by `count` (the
// caller asks for dv_area_counter once, not once a block).
int block_bits(DVEncodeBlock& block, int qno, DVStepCounter count) {
  const int step = kDVStepIndex[block.klass][qno];
  return dv_block_bits_at_step(block, step, count, kDVAreaQuantisers.first_nonzero[step]);
}

// The next finer class of a block of each class at each QNO: its step
// index, or -1 when there is none (class 0, or the step of this class: the
// classes below have it too); the smallest peak that codes more than an end
// of block at it; and the largest peak whose amplitudes stay codable at it
// (area 0 has the step's smallest shift).
struct FinerClass {
  int8_t step;
  uint16_t first_nonzero;
  uint16_t largest_peak;
};
struct FinerClasses {
  FinerClass of[4][16];
};

constexpr FinerClasses make_finer_classes() {
  FinerClasses t{};
  for (int klass = 0; klass < 4; ++klass) {
    for (int qno = 0; qno < 16; ++qno) {
      const int step = klass == 0 ? -1 : kDVStepIndex[klass - 1][qno];
      if (step < 0 || step == kDVStepIndex[klass][qno]) {
        t.of[klass][qno] = {-1, 0, 0};
      } else {
        t.of[klass][qno] = {static_cast<int8_t>(step), static_cast<uint16_t>(dv_first_nonzero(step)),
                            static_cast<uint16_t>(((kDVMaxAmplitude + 1) << kDVAreaShifts[step][0]) - 1)};
      }
    }
  }
  return t;
}
constexpr FinerClasses kFinerClasses = make_finer_classes();

bool can_go_finer(const DVEncodeBlock& block, int qno) {
  const FinerClass& finer = kFinerClasses.of[block.klass][qno];
  return finer.step >= 0 && block.peak <= finer.largest_peak;
}

// A chroma block and its macroblock.
struct ChromaBlock {
  DVEncodeMacroblock* mb;
  DVEncodeBlock* block;
};

// Lowers the class of a block by one, if it can go finer and the segment
// (`total` bits, at most `budget`) stays within `budget`. Returns whether
// the block may go finer again.
bool try_finer_class(ChromaBlock chroma, int& total, int budget, DVStepCounter count) {
  DVEncodeBlock& block = *chroma.block;
  const int qno = chroma.mb->qno;
  if (!can_go_finer(block, qno)) return false;
  const FinerClass& finer = kFinerClasses.of[block.klass][qno];
  // Below first_nonzero the block codes only its end of block at both
  // classes (a finer class keeps what a coarser one keeps): no change.
  if (block.peak >= finer.first_nonzero) {
    const int change =
        dv_block_bits_at_step(block, finer.step, count, finer.first_nonzero) - block_bits(block, qno, count);
    if (total + change > budget) return false;
    total += change;
    chroma.mb->bits += change;
  }
  block.klass = static_cast<uint8_t>(block.klass - 1);
  return can_go_finer(block, qno);
}

// Bits of a macroblock at a QNO; once they pass `limit`, some number above
// it (the blocks after are not counted: the caller only asks whether it fits).
int macroblock_bits(DVEncodeMacroblock& mb, int qno, DVStepCounter count, int limit = INT_MAX) {
  int bits = 0;
  for (int b = 0; b < mb.block_count && bits <= limit; ++b) bits += block_bits(mb.blocks[b], qno, count);
  return bits;
}

// What balancing changes in a macroblock: the block counts stay cached per step.
struct QnoState {
  uint8_t qno;
  int bits;
};

// Sets a macroblock's QNO and bit count; returns the change in bits.
int set_qno(DVEncodeMacroblock& mb, int qno, DVStepCounter count) {
  const int bits = macroblock_bits(mb, qno, count);
  const int change = bits - mb.bits;
  mb.qno = static_cast<uint8_t>(qno);
  mb.bits = bits;
  return change;
}

// The macroblock with the highest QNO, if that QNO is above `floor`.
DVEncodeMacroblock* finest_above(DVEncodeSegment& segment, int floor) {
  DVEncodeMacroblock* fine = nullptr;
  for (DVEncodeMacroblock& mb : segment) {
    if (!fine || mb.qno > fine->qno) fine = &mb;
  }
  return fine->qno > floor ? fine : nullptr;
}

DVEncodeBlock* largest_block(DVEncodeSegment& segment, DVEncodeMacroblock** owner) {
  DVEncodeBlock* best = nullptr;
  for (DVEncodeMacroblock& mb : segment) {
    for (int b = 0; b < mb.block_count; ++b) {
      DVEncodeBlock& block = mb.blocks[b];
      if (block.positions[0] != 0 && (!best || block.bits > best->bits)) {
        best = &block;
        *owner = &mb;
      }
    }
  }
  return best;
}

void drop_last_coefficient(DVEncodeBlock& block) {
  int n = 0;
  while (block.positions[n + 1] != 0) ++n;
  block.coefficients[block.positions[n]] = 0;
  block.positions[n] = 0;
}

}  // namespace

int dv_count_segment_bits(DVEncodeSegment& segment) {
  int total = 0;
  for (DVEncodeMacroblock& mb : segment) total += dv_count_macroblock_bits(mb);
  return total;
}

int dv_refine_rate_sd(DVEncodeSegment& segment) {
  const DVStepCounter count = dv_area_counter();
  int total = 0;
  for (DVEncodeMacroblock& mb : segment) {
    mb.bits = macroblock_bits(mb, mb.qno, count);
    total += mb.bits;
  }
  for (int round = 0; round < kDVRefineRounds && total > kDVSegmentBudgetSD; ++round) {
    DVEncodeMacroblock* mb = largest_lowerable(segment);
    if (!mb) break;
    mb->qno = static_cast<uint8_t>(mb->qno - 1);
    const int bits = macroblock_bits(*mb, mb->qno, count);
    total += bits - mb->bits;
    mb->bits = bits;
  }
  return total;
}

int dv_balance_qnos(DVEncodeSegment& segment, int total, int budget) {
  const DVStepCounter count = dv_area_counter();
  for (int round = 0; round < kDVRefineRounds; ++round) {
    DVEncodeMacroblock* coarse = nullptr;
    for (DVEncodeMacroblock& mb : segment) {
      if (mb.qno < kMaxQno && (!coarse || mb.qno < coarse->qno)) coarse = &mb;
    }
    if (!coarse) break;
    QnoState before[kDVSegmentMacroblockCount];
    for (int m = 0; m < kDVSegmentMacroblockCount; ++m) before[m] = {segment[m].qno, segment[m].bits};
    int next = total + set_qno(*coarse, coarse->qno + 1, count);
    while (next > budget) {
      DVEncodeMacroblock* fine = finest_above(segment, coarse->qno);
      if (!fine) break;
      next += set_qno(*fine, fine->qno - 1, count);
    }
    if (next > budget) {
      for (int m = 0; m < kDVSegmentMacroblockCount; ++m) {
        segment[m].qno = before[m].qno;
        segment[m].bits = before[m].bits;
      }
      break;
    }
    total = next;
  }
  return total;
}

int dv_spend_spare_bits(DVEncodeSegment& segment, int total, int budget) {
  const DVStepCounter count = dv_area_counter();
  bool open[kDVSegmentMacroblockCount];
  for (int m = 0; m < kDVSegmentMacroblockCount; ++m) open[m] = segment[m].qno < kMaxQno;
  for (bool raised = true; raised && total < budget;) {
    raised = false;
    for (int m = 0; m < kDVSegmentMacroblockCount; ++m) {
      if (!open[m]) continue;
      DVEncodeMacroblock& mb = segment[m];
      const int bits = macroblock_bits(mb, mb.qno + 1, count, budget - total + mb.bits);
      if (total + bits - mb.bits > budget) {
        open[m] = false;
        continue;
      }
      total += bits - mb.bits;
      mb.bits = bits;
      mb.qno = static_cast<uint8_t>(mb.qno + 1);
      raised = true;
      open[m] = mb.qno < kMaxQno;
    }
  }
  return total;
}

int dv_spend_on_classes(DVEncodeSegment& segment, int total, int budget) {
  const DVStepCounter count = dv_area_counter();
  // Bit 2 m + c: chroma block c of macroblock m may still go finer. A block
  // that cannot never can later, as the total only grows.
  ChromaBlock chroma[2 * kDVSegmentMacroblockCount];
  for (int m = 0; m < kDVSegmentMacroblockCount; ++m) {
    chroma[2 * m] = {&segment[m], &segment[m].blocks[kDVBlockCr]};
    chroma[2 * m + 1] = {&segment[m], &segment[m].blocks[kDVBlockCb]};
  }
  uint32_t open = (1u << (2 * kDVSegmentMacroblockCount)) - 1;
  while (open != 0 && total < budget) {
    for (uint32_t pass = open; pass != 0; pass &= pass - 1) {
      const int i = __builtin_ctz(pass);
      if (!try_finer_class(chroma[i], total, budget, count)) open &= ~(1u << i);
    }
  }
  return total;
}

int dv_fit_segment(DVEncodeSegment& segment, int total, int budget) {
  while (total > budget) {
    DVEncodeMacroblock* mb = nullptr;
    DVEncodeBlock* block = largest_block(segment, &mb);
    if (!block) break;  // only end-of-block codes left: they always fit
    drop_last_coefficient(*block);
    const int bits = dv_count_block_bits(block->coefficients, block->positions);
    total += bits - block->bits;
    mb->bits += bits - block->bits;
    block->bits = static_cast<uint16_t>(bits);
  }
  return total;
}
