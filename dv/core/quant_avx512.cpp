// Position list of a quantised block with AVX-512 VBMI2: the non-zero
// positions compressed to the front in one step, the zeros after them ending
// the list; no branch per coefficient.
#include <immintrin.h>

#include "dv/core/quant.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi2")

namespace {

struct Lanes {
  alignas(64) uint8_t index[64];
};

constexpr Lanes make_lanes() {
  Lanes lanes{};
  for (int i = 0; i < 64; ++i) lanes.index[i] = static_cast<uint8_t>(i);
  return lanes;
}
constexpr Lanes kLanes = make_lanes();

}  // namespace

void dv_list_positions_avx512(uint8_t* positions, uint64_t nonzero) {
  // At most 63 positions (not 0): byte 63 is always an end.
  const __m512i listed = _mm512_maskz_compress_epi8(nonzero & ~uint64_t{1}, _mm512_load_si512(kLanes.index));
  _mm512_storeu_si512(positions, listed);
}

bool dv_list_positions_has_avx512() {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vbmi2");
  return available;
}

#pragma GCC pop_options
