// Choice of weight row and selector for a decoded block, and the block
// functions the decoder calls: quantised coefficients in, 8-bit samples out.
#pragma once

#include <cstdint>

#include "dv/core/dif_block.h"
#include "dv/core/tables.h"

struct DVDequantChoice {
  const uint16_t* weights;
  int selector;
};

// 25/50 Mb/s: by class, QNO and DCT mode.
DVDequantChoice dv_sd_dequant_choice(int klass, int qno, int mode);
// DVCPRO HD: by class and QNO; luma blocks use the luma rows and selector - 1.
DVDequantChoice dv_hd_dequant_choice(int klass, int qno, bool luma, const DVHDWeightTable& table);

void dv_sd_block_full(const int16_t* coefficients, int klass, int qno, int mode, uint8_t* out);
void dv_sd_block_half(const int16_t* coefficients, int klass, int qno, int mode, uint8_t* out);
// Luma blocks take their coefficient 0 halved (exactly: it holds 8 x DC), as
// their rows hold twice the DC weight.
void dv_hd_block_full(const int16_t* coefficients, int klass, int qno, uint8_t* out, bool luma,
                      const DVHDWeightTable& table);
void dv_hd_block_half(const int16_t* coefficients, int klass, int qno, uint8_t* out, bool luma,
                      const DVHDWeightTable& table);

// Every full-size block of a decoded macroblock into out[i], several blocks
// per kernel call where their DCT modes agree: the same bytes as the block
// functions above. 50 Mb/s macroblocks give only Y0, Y2, Cr and Cb.
void dv_sd_macroblock_full(const DVMacroblockWork& work, uint8_t* const (&out)[kDVBlocksSD], bool dv50);
void dv_hd_macroblock_full(const DVMacroblockWork& work, uint8_t* const (&out)[kDVBlocksHD],
                           const DVHDWeightTable& table);
