// A row of eight floats in one AVX2 register: the vector type over which
// fdct_kernels.h builds the AVX2 transforms. Include it inside a target
// region that has AVX2 (the AVX2 transforms, the AVX-512 fused stage).
#pragma once

#include <immintrin.h>

#include "dv/encode/fdct_kernels.h"

namespace dv_fdct {

// Internal linkage: each file that includes this header builds its own
// copy for its own target, and no copy can stand in for another.
namespace {

struct V8Avx {
  __m256 v;
};

inline V8Avx operator+(V8Avx a, V8Avx b) { return {_mm256_add_ps(a.v, b.v)}; }
inline V8Avx operator-(V8Avx a, V8Avx b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline V8Avx operator*(V8Avx a, float k) { return {_mm256_mul_ps(a.v, _mm256_set1_ps(k))}; }

}  // namespace

template <>
inline V8Avx load_row<V8Avx>(const uint8_t* p) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m256i words = _mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), _mm256_set1_epi32(128));
  return {_mm256_cvtepi32_ps(words)};
}

namespace {

inline void transpose(V8Avx (&r)[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0].v, r[1].v), t1 = _mm256_unpackhi_ps(r[0].v, r[1].v);
  const __m256 t2 = _mm256_unpacklo_ps(r[2].v, r[3].v), t3 = _mm256_unpackhi_ps(r[2].v, r[3].v);
  const __m256 t4 = _mm256_unpacklo_ps(r[4].v, r[5].v), t5 = _mm256_unpackhi_ps(r[4].v, r[5].v);
  const __m256 t6 = _mm256_unpacklo_ps(r[6].v, r[7].v), t7 = _mm256_unpackhi_ps(r[6].v, r[7].v);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0].v = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1].v = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2].v = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3].v = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4].v = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5].v = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6].v = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7].v = _mm256_permute2f128_ps(u3, u7, 0x31);
}

inline void store_row(V8Avx v, float* out) { _mm256_storeu_ps(out, v.v); }

}  // namespace

}  // namespace dv_fdct
