// Dequantisation fused with the inverse transform: 64 quantised coefficients
// (natural order, coefficient 0 = 8 x DC, the others 16 x amplitude) become an
// 8 x 8 block of 8-bit samples, or a 4 x 4 block at half size.
//
// Each AC coefficient is scaled by its weight-row entry, (c x w) >> shift,
// rounded and saturated to 16 bits, with shift kDVSDDequantShift - selector
// (25/50 Mb/s, selector -1 to 4) or kDVHDDequantShift - selector (DVCPRO HD,
// -1 to 5); the DC by (c0 x w0) >> kDVDCDequantShift for every selector (see
// tables.h). The transform's inputs are 16 F; each of its two passes
// multiplies 16-bit values by the orthonormal basis into 32-bit sums and
// rounds once, the first to 16-bit intermediates with five fractional bits
// (saturating), the second to whole samples with the level shift. Outputs
// saturate to 0..255. A block with only a DC gives its mean, rounded half up.
// The half-size path works on 64-bit sums with two more input bits.
//
// Full-size output: 8 rows of 8 bytes. Half-size output: 4 rows of 4 samples
// in rows of 8 bytes, the second 4 bytes repeating the first.
#pragma once

#include <cstdint>

// DCT mode of 25/50 Mb/s blocks.
inline constexpr int kDVMode88 = 0;
inline constexpr int kDVMode248 = 1;

// One block of a two-block call: its output, coefficients, weight row and
// selector.
struct DVIdctBlock {
  uint8_t* out;
  const int16_t* coefficients;
  const uint16_t* weights;
  int selector;
};

struct DVIdctKernels {
  void (*sd_full)(uint8_t* out, const int16_t* coefficients, const uint16_t* weights, int selector,
                  int mode);
  void (*hd_full)(uint8_t* out, const int16_t* coefficients, const uint16_t* weights, int selector);
  // Two blocks (of one DCT mode) at once: the same bytes as two single calls.
  void (*sd_full_pair)(const DVIdctBlock& a, const DVIdctBlock& b, int mode);
  void (*hd_full_pair)(const DVIdctBlock& a, const DVIdctBlock& b);
};

// The fastest kernels for this processor (SSE2, and for block pairs AVX2
// where it has it: what the decoder uses) and their portable reference; all
// give identical output for every input.
const DVIdctKernels& dv_idct_kernels();
const DVIdctKernels& dv_idct_kernels_reference();
// The AVX2 pair kernels; only for processors with AVX2.
void dv_idct_sd_full_pair_avx2(const DVIdctBlock& a, const DVIdctBlock& b, int mode);
void dv_idct_hd_full_pair_avx2(const DVIdctBlock& a, const DVIdctBlock& b);

void dv_idct_sd_full(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int mode);
void dv_idct_hd_full(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector);
void dv_idct_sd_full_pair(const DVIdctBlock& a, const DVIdctBlock& b, int mode);
void dv_idct_hd_full_pair(const DVIdctBlock& a, const DVIdctBlock& b);
void dv_idct_sd_half(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int mode);
void dv_idct_hd_half(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector);
