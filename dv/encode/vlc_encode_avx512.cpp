// Bit count of a quantised block with AVX-512 (vlc_count_avx512.h), from
// magnitudes in memory.
#include <immintrin.h>

#include "dv/core/simd_target.h"
#include "dv/encode/vlc_encode.h"

DV_TARGET_BEGIN("avx512f,avx512bw,avx512vbmi,avx512vbmi2")
DV_UNDEFINED_VECTOR_WARNINGS_OFF

#include "dv/encode/vlc_count_avx512.h"

int dv_count_magnitude_bits_avx512(const uint16_t* magnitudes, uint64_t nonzero) {
  // Position 0 is not an AC code; the plain count skips it by shifting, so here its bit must go
  // before the population count.
  nonzero &= ~uint64_t{1};
  if (__builtin_popcountll(nonzero) < dv_vlc_count::kVectorCountFrom) return dv_count_magnitude_bits(magnitudes, nonzero);
  // Reads all 64 magnitudes (128 bytes) whatever the mask holds; no alignment is needed.
  return dv_vlc_count::count_bits(_mm512_loadu_si512(magnitudes), _mm512_loadu_si512(magnitudes + 32), nonzero);
}

bool dv_count_has_avx512() {
  // Tested once, on the first call; all four are required because the target region above enables
  // them together.
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
  return available;
}

DV_UNDEFINED_VECTOR_WARNINGS_ON
DV_TARGET_END
