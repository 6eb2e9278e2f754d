// The forward transforms with a row of eight floats in one AVX2 register;
// called only where the processor has AVX2 (dv_fdct_has_avx2).
#include <immintrin.h>

#include "dv/encode/fdct.h"
#include "dv/core/simd_target.h"

DV_TARGET_BEGIN("avx2")

#include "dv/encode/fdct_avx2_vector.h"

void dv_fdct_88_avx2(float* out, const uint8_t* samples) { dv_fdct::forward_88<dv_fdct::V8Avx>(out, samples); }
void dv_fdct_248_avx2(float* out, const uint8_t* samples) { dv_fdct::forward_248<dv_fdct::V8Avx>(out, samples); }

DV_TARGET_END
