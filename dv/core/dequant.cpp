/*
 * Turns a block's class and quantiser number into a row of weights and a selector, then passes
 * both with the coefficients to the inverse DCT that writes the samples. SD blocks take their rows
 * from the shared decoder tables and also depend on the mode; HD blocks use the table the caller
 * supplies and treat luma apart from chroma. The pair forms make one choice per block but a single
 * transform call.
 */
#include "dv/core/dequant.h"

#include "dv/core/idct.h"

// The masks keep the indices in range by wrapping, not rejecting: class 5 acts as 1 and quantiser
// number 17 as 1. The returned weights point into the table and are not a copy.
DVDequantChoice dv_sd_dequant_choice(int klass, int qno, int mode) {
  const DVRowShift rs = kDVStepRowShift[kDVStepIndex[klass & 3][qno & 15]][mode & 1];
  return {dv_decoder_tables().sd[mode & 1][rs.row].data(), rs.selector};
}

DVDequantChoice dv_hd_dequant_choice(int klass, int qno, bool luma, const DVHDWeightTable& table) {
  const DVRowShift rs = kDVHDRowShift[kDVHDStepIndex[klass & 3][qno & 15]];
  // With a row selector of 3, luma gets 2 and chroma 3. A luma caller must also halve coefficient
  // 0, as prepare_hd_block does.
  if (luma) return {table.luma[rs.row].data(), rs.selector - 1};
  return {table.chroma[rs.row].data(), rs.selector};
}

void dv_sd_block_full(const int16_t* coefficients, int klass, int qno, int mode, uint8_t* out) {
  const DVDequantChoice d = dv_sd_dequant_choice(klass, qno, mode);
  dv_idct_sd_full(out, coefficients, d.weights, d.selector, mode & 1);
}

void dv_sd_block_full_pair(const int16_t* coefficients_a, int klass_a, uint8_t* out_a,
                           const int16_t* coefficients_b, int klass_b, uint8_t* out_b, int qno, int mode) {
  const DVDequantChoice a = dv_sd_dequant_choice(klass_a, qno, mode);
  const DVDequantChoice b = dv_sd_dequant_choice(klass_b, qno, mode);
  dv_idct_sd_full_pair({out_a, coefficients_a, a.weights, a.selector}, {out_b, coefficients_b, b.weights, b.selector},
                       mode & 1);
}

void dv_sd_block_half(const int16_t* coefficients, int klass, int qno, int mode, uint8_t* out) {
  const DVDequantChoice d = dv_sd_dequant_choice(klass, qno, mode);
  dv_idct_sd_half(out, coefficients, d.weights, d.selector, mode & 1);
}

namespace {

// Luma rows hold twice the chroma weights, DC weight included, so the DC
// (coefficient 0 = 8 x DC, halved exactly) and the selector come down by one.
DVDequantChoice prepare_hd_block(int16_t* coefficients, int klass, int qno, bool luma,
                                 const DVHDWeightTable& table) {
  // A DC of -5 arrives as -40 and becomes -20, which times a doubled weight gives the same
  // product. This changes the caller's buffer, so preparing the same luma block twice would halve
  // it twice.
  if (luma) coefficients[0] = static_cast<int16_t>(coefficients[0] >> 1);
  return dv_hd_dequant_choice(klass, qno, luma, table);
}

}  // namespace

void dv_hd_block_full(int16_t* coefficients, int klass, int qno, uint8_t* out, bool luma,
                      const DVHDWeightTable& table) {
  const DVDequantChoice d = prepare_hd_block(coefficients, klass, qno, luma, table);
  dv_idct_hd_full(out, coefficients, d.weights, d.selector);
}

// The blocks share quantiser number and luma flag but may differ in class. For luma the two
// coefficient buffers must be distinct, since each is halved in place.
void dv_hd_block_full_pair(int16_t* coefficients_a, int klass_a, uint8_t* out_a, int16_t* coefficients_b,
                           int klass_b, uint8_t* out_b, int qno, bool luma, const DVHDWeightTable& table) {
  const DVDequantChoice a = prepare_hd_block(coefficients_a, klass_a, qno, luma, table);
  const DVDequantChoice b = prepare_hd_block(coefficients_b, klass_b, qno, luma, table);
  dv_idct_hd_full_pair({out_a, coefficients_a, a.weights, a.selector}, {out_b, coefficients_b, b.weights, b.selector});
}

void dv_hd_block_half(int16_t* coefficients, int klass, int qno, uint8_t* out, bool luma,
                      const DVHDWeightTable& table) {
  const DVDequantChoice d = prepare_hd_block(coefficients, klass, qno, luma, table);
  dv_idct_hd_half(out, coefficients, d.weights, d.selector);
}
