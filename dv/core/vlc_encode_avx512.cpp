// Bit count of a quantised block with AVX-512 (vlc_count_avx512.h), from
// magnitudes in memory.
#include <immintrin.h>

#include "dv/core/vlc_encode.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")
#endif
// GCC 12's intrinsics pass _mm*_undefined values, which it then reports as
// uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "dv/core/vlc_count_avx512.h"

int dv_count_magnitude_bits_avx512(const uint16_t* magnitudes, uint64_t nonzero) {
  nonzero &= ~uint64_t{1};
  if (__builtin_popcountll(nonzero) < dv_vlc_count::kVectorCountFrom) return dv_count_magnitude_bits(magnitudes, nonzero);
  return dv_vlc_count::count_bits(_mm512_loadu_si512(magnitudes), _mm512_loadu_si512(magnitudes + 32), nonzero);
}

bool dv_count_has_avx512() {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
  return available;
}

#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
