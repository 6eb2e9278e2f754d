// The code paths behind each line resampler: SSE2 everywhere, AVX2 and
// AVX-512 (with VBMI and VNNI) where the processor has them (the routines
// pick the widest then). All give identical bytes; the tests run each
// against the same reference.
#pragma once

#include "dv/output/resample.h"

struct DVResampleVariants {
  DVResampleLineFn sse2;
  DVResampleLineFn avx2;
  DVResampleLineFn avx512;
};

extern const DVResampleVariants kDVResample3to2Variants;
extern const DVResampleVariants kDVResample4to3Variants;
extern const DVResampleVariants kDVResample2to3Variants;
extern const DVResampleVariants kDVResample3to4Variants;

// Whether this processor runs the AVX2, respectively AVX-512, paths.
bool dv_resample_has_avx2();
bool dv_resample_has_avx512();
