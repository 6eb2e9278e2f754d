// Polyphase line resamplers between the DVCPRO HD coded widths and the
// display widths: 3:2 and 4:3 narrow lines for the encoder, 2:3 and 3:4 widen
// them again for the decoder. Each works on one 8-bit component line.
//
// Contract shared by all four:
// - source points at the first of n samples; the 16 bytes before and the 16
//   after the line must be writable. They are overwritten with the mirrored
//   line (x[-1-k] = x[k], x[n+k] = x[n-1-k]) before filtering; the n samples
//   themselves are left unchanged.
// - n is a whole number of groups (3:2 and 3:4: 12 samples, 4:3: 16,
//   2:3: 8) and at least one group (3:2 and 3:4: at least two); nothing is
//   checked.
// - exactly the output count of bytes is written at destination.
// - every output is floor(sum of 21 weight x sample / 32768), clamped to
//   0..255; the routines keep no state and may run on many threads at once,
//   each on its own source line.
#pragma once

#include <cstdint>

// The kernels of one ratio. A period takes inputs_per_period samples and
// gives outputs_per_period; output p of period q is the dot product of
// weight[p] with the 24 samples from x[inputs_per_period * q - 10].
struct DVResampleCoeffs {
  static constexpr int kWindow = 24;
  static constexpr int kWindowStart = -10;
  static constexpr int kMaxPhases = 4;

  uint32_t inputs_per_period;
  uint32_t outputs_per_period;
  alignas(16) int16_t weight[kMaxPhases][kWindow];
};

extern const DVResampleCoeffs kDVResampleCoeffs3to2;
extern const DVResampleCoeffs kDVResampleCoeffs4to3;
extern const DVResampleCoeffs kDVResampleCoeffs2to3;
extern const DVResampleCoeffs kDVResampleCoeffs3to4;

// n -> 2n/3 (1920 -> 1280, 960 -> 640); output j at input position 1.5 j + 0.25.
void dv_resample_line_3to2(uint8_t* source, const DVResampleCoeffs* coeffs, uint32_t n, uint8_t* destination);
// n -> 3n/4 (1280 -> 960, 640 -> 480, 1920 -> 1440, 960 -> 720); output j at
// input position (4 j + 1) / 3.
void dv_resample_line_4to3(uint8_t* source, const DVResampleCoeffs* coeffs, uint32_t n, uint8_t* destination);
// n -> 3n/2 (1280 -> 1920, 640 -> 960); output j at input position (4 j - 1) / 6.
void dv_resample_line_2to3(uint8_t* source, const DVResampleCoeffs* coeffs, uint32_t n, uint8_t* destination);
// n -> 4n/3 (960 -> 1280, 480 -> 640, 240 -> 320, 1440 -> 1920, 720 -> 960);
// output j at input position (6 j - 1) / 8.
void dv_resample_line_3to4(uint8_t* source, const DVResampleCoeffs* coeffs, uint32_t n, uint8_t* destination);

// The signature the four routines share.
using DVResampleLineFn = void (*)(uint8_t* source, const DVResampleCoeffs* coeffs, uint32_t n,
                                  uint8_t* destination);

// Bytes of writable guard room the routines need on each side of a line.
inline constexpr uint32_t kDVResampleGuardBytes = 16;
