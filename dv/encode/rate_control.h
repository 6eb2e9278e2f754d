// Segment rate control: fits the codes of a segment into its five DIF
// blocks. QNOs go down while the segment overflows and up while the spare
// bits allow, counted from each block's weighted coefficients; after the
// quantisation at the chosen QNOs, a segment that still overflows (at QNO 0)
// loses its last coefficients, so that the packer never cuts a code.
#pragma once

#include <cstdint>

#include "dv/encode/encoder_work.h"
#include "dv/core/vlc_tables.h"

// AC and end-of-block bits of a 25 or 50 Mb/s segment: five macroblocks of
// four 100-bit and two 68-bit block areas past their headers.
inline constexpr int kDVSegmentBudgetSD = 5 * (4 * 100 + 2 * 68);
inline constexpr int kDVRefineRounds = 75;

// Bits of a block at a quantiser step index, counted once per index (the
// count is kept in the block's bits_at_step). `first_nonzero` is the
// smallest magnitude that may quantise to non-zero at this step: a block
// whose peak is below it has only its end of block, uncounted.
// Inline: the step trials ask for every block several times, and most
// answers are an empty block or a count already made.
inline int dv_block_bits_at_step(DVEncodeBlock& block, int step, DVStepCounter count, int first_nonzero) {
  if (block.peak < first_nonzero) return kDVEndOfBlockLength;
  uint16_t& cached = block.bits_at_step[step];
  if (cached == 0) cached = static_cast<uint16_t>(count(block.unquantised, step));
  return cached;
}

// Counts every quantised block of the segment (storing the counts); returns the sum.
int dv_count_segment_bits(DVEncodeSegment& segment);

// Lowers the QNO of the macroblock with the most bits, one step a round,
// until the segment fits or every QNO is 0. Returns the segment's bits.
int dv_refine_rate_sd(DVEncodeSegment& segment);

// Evens out the QNOs of a segment that the activity table spread apart:
// raises the lowest QNO by one and lowers the highest ones (while above it)
// until the segment (`total` bits) is within `budget` again, round after
// round; the first round that cannot fit is undone and ends it. Equal
// quantiser steps lose less than coarse steps on the busiest macroblocks.
// Returns the segment's bits.
int dv_balance_qnos(DVEncodeSegment& segment, int total, int budget);

// Raises QNOs one step at a time, macroblock after macroblock in segment
// order, keeping each step only while the segment (`total` bits) stays
// within `budget`. Returns the segment's bits.
int dv_spend_spare_bits(DVEncodeSegment& segment, int total, int budget);

// Lowers the classes of the chroma blocks (finer steps at the same QNO) one
// at a time, round after round in segment order, keeping each only while
// the segment stays within `budget` and the block's amplitudes stay
// codable. (Luma gains a few hundredths of a dB from the same, not worth
// counting for.) Returns the segment's bits.
int dv_spend_on_classes(DVEncodeSegment& segment, int total, int budget);

// While the quantised segment (`total` bits) exceeds `budget`, drops the
// last coefficient of its largest block. Returns the segment's bits.
int dv_fit_segment(DVEncodeSegment& segment, int total, int budget);
