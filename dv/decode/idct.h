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

// One block of a call: its output, coefficients, weight row and selector,
// and how far coefficient 0 comes down before its weighting (1 in DVCPRO HD
// luma blocks, whose rows hold twice the DC weight; exact, as it holds 8 x DC).
struct DVIdctBlock {
  uint8_t* out;
  const int16_t* coefficients;
  const uint16_t* weights;
  int selector;
  int dc_shift = 0;
};

// Blocks of a pair or quad call share one DCT mode; each gets the bytes a
// single call gives it.
struct DVIdctKernels {
  void (*sd_full)(const DVIdctBlock& block, int mode);
  void (*hd_full)(const DVIdctBlock& block);
  void (*sd_full_pair)(const DVIdctBlock& a, const DVIdctBlock& b, int mode);
  void (*hd_full_pair)(const DVIdctBlock& a, const DVIdctBlock& b);
  void (*sd_full_quad)(const DVIdctBlock (&blocks)[4], int mode);
  void (*hd_full_quad)(const DVIdctBlock (&blocks)[4]);
  void (*sd_half)(const DVIdctBlock& block, int mode);
  void (*hd_half)(const DVIdctBlock& block);
};

// The fastest kernels for this processor (what the decoder uses: SSE2, AVX2
// for pairs, AVX-512 for quads, as far as it has them), their portable
// reference, and every set this processor runs (the reference first), for
// tests; all give identical output for every input.
const DVIdctKernels& dv_idct_kernels();
const DVIdctKernels& dv_idct_kernels_reference();
struct DVIdctKernelSet {
  const char* name;
  const DVIdctKernels* kernels;
};
int dv_idct_kernel_sets(DVIdctKernelSet (&sets)[4]);

// The AVX2 and AVX-512 kernels; only for processors with them.
void dv_idct_sd_full_pair_avx2(const DVIdctBlock& a, const DVIdctBlock& b, int mode);
void dv_idct_hd_full_pair_avx2(const DVIdctBlock& a, const DVIdctBlock& b);
void dv_idct_sd_full_quad_avx512(const DVIdctBlock (&blocks)[4], int mode);
void dv_idct_hd_full_quad_avx512(const DVIdctBlock (&blocks)[4]);
void dv_idct_sd_half_avx512(const DVIdctBlock& block, int mode);
void dv_idct_hd_half_avx512(const DVIdctBlock& block);

// Through the fastest kernels.
void dv_idct_sd_full(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int mode);
void dv_idct_hd_full(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int dc_shift = 0);
void dv_idct_sd_full_pair(const DVIdctBlock& a, const DVIdctBlock& b, int mode);
void dv_idct_hd_full_pair(const DVIdctBlock& a, const DVIdctBlock& b);
void dv_idct_sd_full_quad(const DVIdctBlock (&blocks)[4], int mode);
void dv_idct_hd_full_quad(const DVIdctBlock (&blocks)[4]);
void dv_idct_sd_half(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int mode);
void dv_idct_hd_half(uint8_t* out, const int16_t* coefficients, const uint16_t* weights,
                     int selector, int dc_shift = 0);
