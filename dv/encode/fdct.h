// Forward transforms of one 8 x 8 block of 8-bit samples (level-shifted by
// 128), factorised (Arai-Agui-Nakajima) in single precision over SSE lanes.
//
// Output at transform index h x 8 + v:
//   8-8:   8 x aan(v) x aan(h) x F(v, h), F the orthonormal 2-D DCT;
//   2-4-8: rows v = 2k and 2k + 1 hold the sum and the difference of the two
//          fields' 4-point coefficients of frequency k: 8 x aan(2k) x aan(h) x
//          (T(k, h) +- B(k, h)) / sqrt 2, T from rows 0, 2, 4, 6 and B from
//          rows 1, 3, 5, 7.
// Index 0 is exactly the sum of the level-shifted samples in both modes.
// Values stay in single precision so that the weighting that follows rounds
// once, at its own step.
#pragma once

#include <cstdint>

// The SSE2 or the AVX2 build, whichever the processor runs.
void dv_fdct_88(float* out, const uint8_t* samples);
void dv_fdct_248(float* out, const uint8_t* samples);

// Both builds, bit-identical (the tests compare them).
using DVForwardTransform = void (*)(float* out, const uint8_t* samples);
void dv_fdct_88_sse2(float* out, const uint8_t* samples);
void dv_fdct_248_sse2(float* out, const uint8_t* samples);
void dv_fdct_88_avx2(float* out, const uint8_t* samples);
void dv_fdct_248_avx2(float* out, const uint8_t* samples);
bool dv_fdct_has_avx2();
