// Block classes, QNO choice and quantisation of a 25 or 50 Mb/s segment.
#pragma once

#include <cstdint>

#include "dv/core/encoder_work.h"
#include "dv/core/tables.h"

// Luma class limits on the largest AC magnitude.
inline constexpr int kDVClass0Limit = 23;
inline constexpr int kDVClass1Limit = 35;
inline constexpr int kDVClass2Limit = 255;
// Macroblocks whose activity is at most this count as flat.
inline constexpr int kDVFlatActivity = 254;

// Classifies every block and picks each macroblock's QNO from its activity
// and the number of flat macroblocks in the segment (the single-pass table
// with kDVFlagSinglePass); readies the blocks for the rate control's counts.
void dv_classify_sd(DVEncodeSegment& segment, uint32_t flags);

// Quantises every block at its macroblock's QNO, builds the position lists
// and counts the bits; returns the segment's bits.
int dv_quantize_segment(DVEncodeSegment& segment);

// QNO for an activity, given the segment's flat-macroblock count (0-5).
uint8_t dv_choose_qno(int activity, int flat_count, bool single_pass);

// Magnitudes of the weighted coefficients shifted by the area shifts of a
// quantiser step index (kDVAreaShifts) and limited to the largest amplitude
// a code can carry; returns the mask of the positions (bit p for position p)
// whose result is not 0.
uint64_t dv_quantize_magnitudes(const int16_t* weighted, int step_index, uint16_t* magnitudes);

// Quantises the block's weighted coefficients with the area shifts of its
// class at `qno` and builds its position list; returns the mask of its
// non-zero positions.
uint64_t dv_quantize_block(DVEncodeBlock& block, int qno);

// Sets the block's coefficients from quantised magnitudes (aligned, 64) with
// the signs of its weighted coefficients, and its position list from the
// mask of the non-zero magnitudes.
void dv_set_quantized(DVEncodeBlock& block, const uint16_t* magnitudes, uint64_t nonzero);
