/*
 * Maps a block's class, QNO and, for 25/50 Mb/s, DCT mode to a weight row and selector, and passes
 * these with the coefficients and output pointer to the inverse transform. The macroblock
 * functions group blocks into quad and pair calls, while the block functions transform one block
 * each. Full-size blocks go through the sd_block and hd_block builders on both routes, so grouping
 * changes only which kernel is called, not the weights or the shift. Nothing is kept between
 * calls.
 */
#include "dv/decode/dequant.h"

#include "dv/decode/idct.h"

DVDequantChoice dv_sd_dequant_choice(int klass, int qno, int mode) {
  // The masks limit the indices to four classes, sixteen QNOs and two modes whatever the caller
  // passes; a QNO of 17 is read as 1.
  const DVRowShift rs = kDVStepRowShift[kDVStepIndex[klass & 3][qno & 15]][mode & 1];
  return {dv_decoder_tables().sd[mode & 1][rs.row].data(), rs.selector};
}

DVDequantChoice dv_hd_dequant_choice(int klass, int qno, bool luma, const DVHDWeightTable& table) {
  const DVRowShift rs = kDVHDRowShift[kDVHDStepIndex[klass & 3][qno & 15]];
  // The kernels shift by a base minus the selector, so a selector one lower shifts one bit further
  // and cancels the doubled luma weights: (c x 2w) >> (s + 1) equals (c x w) >> s.
  if (luma) return {table.luma[rs.row].data(), rs.selector - 1};
  return {table.chroma[rs.row].data(), rs.selector};
}

namespace {

DVIdctBlock sd_block(const int16_t* coefficients, int klass, int qno, int mode, uint8_t* out) {
  const DVDequantChoice d = dv_sd_dequant_choice(klass, qno, mode);
  return {out, coefficients, d.weights, d.selector};
}

DVIdctBlock sd_block(const DVMacroblockWork& work, int i, uint8_t* const (&out)[kDVBlocksSD]) {
  const DVBlockWork& b = work.blocks[i];
  return sd_block(b.coefficients, b.klass, work.qno, b.dct_mode, out[i]);
}

// Luma rows hold twice the chroma weights, DC weight included, so the DC
// (coefficient 0 = 8 x DC, halved exactly) and the selector come down by one.
DVIdctBlock hd_block(const int16_t* coefficients, int klass, int qno, bool luma, const DVHDWeightTable& table,
                     uint8_t* out) {
  const DVDequantChoice d = dv_hd_dequant_choice(klass, qno, luma, table);
  return {out, coefficients, d.weights, d.selector, luma ? 1 : 0};
}

// Two blocks through one call when their DCT modes agree.
void sd_pair(const DVIdctKernels& kernels, const DVIdctBlock& a, int mode_a, const DVIdctBlock& b, int mode_b) {
  if (mode_a == mode_b) {
    kernels.sd_full_pair(a, b, mode_a);
  } else {
    kernels.sd_full(a, mode_a);
    kernels.sd_full(b, mode_b);
  }
}

}  // namespace

void dv_sd_block_full(const int16_t* coefficients, int klass, int qno, int mode, uint8_t* out) {
  dv_idct_kernels().sd_full(sd_block(coefficients, klass, qno, mode, out), mode & 1);
}

void dv_sd_block_half(const int16_t* coefficients, int klass, int qno, int mode, uint8_t* out) {
  const DVDequantChoice d = dv_sd_dequant_choice(klass, qno, mode);
  dv_idct_sd_half(out, coefficients, d.weights, d.selector, mode & 1);
}

void dv_hd_block_full(const int16_t* coefficients, int klass, int qno, uint8_t* out, bool luma,
                      const DVHDWeightTable& table) {
  dv_idct_kernels().hd_full(hd_block(coefficients, klass, qno, luma, table, out));
}

void dv_hd_block_half(const int16_t* coefficients, int klass, int qno, uint8_t* out, bool luma,
                      const DVHDWeightTable& table) {
  const DVIdctBlock b = hd_block(coefficients, klass, qno, luma, table, out);
  dv_idct_hd_half(out, coefficients, b.weights, b.selector, b.dc_shift);
}

void dv_sd_macroblock_full(const DVMacroblockWork& work, uint8_t* const (&out)[kDVBlocksSD], bool dv50) {
  const DVIdctKernels& kernels = dv_idct_kernels();
  // Only bit 0 counts, as in the choice of weights, so blocks grouped here also agree on their
  // weight tables' mode.
  const auto mode = [&](int i) { return work.blocks[i].dct_mode & 1; };
  const auto block = [&](int i) { return sd_block(work, i, out); };
  if (dv50) {
    if (mode(0) == mode(2) && mode(2) == mode(4) && mode(4) == mode(5)) {
      kernels.sd_full_quad({block(0), block(2), block(4), block(5)}, mode(0));
      // The quad has already covered blocks 4 and 5, so the chroma pair at the end must not run
      // again.
      return;
    }
    sd_pair(kernels, block(0), mode(0), block(2), mode(2));
  } else if (mode(0) == mode(1) && mode(1) == mode(2) && mode(2) == mode(3)) {
    // Luma fills this quad, so chroma follows as a pair and may have another mode.
    kernels.sd_full_quad({block(0), block(1), block(2), block(3)}, mode(0));
  } else {
    // Luma modes 0, 0, 1, 1 give two pair calls; 0, 1, 1, 1 give two single calls and one pair
    // call.
    sd_pair(kernels, block(0), mode(0), block(1), mode(1));
    sd_pair(kernels, block(2), mode(2), block(3), mode(3));
  }
  sd_pair(kernels, block(4), mode(4), block(5), mode(5));
}

void dv_hd_macroblock_full(const DVMacroblockWork& work, uint8_t* const (&out)[kDVBlocksHD],
                           const DVHDWeightTable& table) {
  const DVIdctKernels& kernels = dv_idct_kernels();
  const auto block = [&](int i) {
    const DVBlockWork& b = work.blocks[i];
    return hd_block(b.coefficients, b.klass, work.qno, i < 4, table, out[i]);
  };
  // There is no DCT mode to compare here, so the eight blocks always fill two quads, luma first.
  kernels.hd_full_quad({block(0), block(1), block(2), block(3)});
  kernels.hd_full_quad({block(4), block(5), block(6), block(7)});
}
