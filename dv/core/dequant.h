// Choice of weight row and selector for a decoded block, and the block
// functions the decoder calls: quantised coefficients in, 8-bit samples out.
#pragma once

#include <cstdint>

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
// Two blocks of one DCT mode at once (the same bytes as two dv_sd_block_full calls).
void dv_sd_block_full_pair(const int16_t* coefficients_a, int klass_a, uint8_t* out_a,
                           const int16_t* coefficients_b, int klass_b, uint8_t* out_b, int qno, int mode);
void dv_sd_block_half(const int16_t* coefficients, int klass, int qno, int mode, uint8_t* out);
// Luma blocks have their coefficient 0 halved in place (exactly: it holds 8 x DC).
void dv_hd_block_full(int16_t* coefficients, int klass, int qno, uint8_t* out, bool luma,
                      const DVHDWeightTable& table);
// Two blocks, both luma or both chroma (the same bytes as two dv_hd_block_full calls).
void dv_hd_block_full_pair(int16_t* coefficients_a, int klass_a, uint8_t* out_a, int16_t* coefficients_b,
                           int klass_b, uint8_t* out_b, int qno, bool luma, const DVHDWeightTable& table);
void dv_hd_block_half(int16_t* coefficients, int klass, int qno, uint8_t* out, bool luma,
                      const DVHDWeightTable& table);
