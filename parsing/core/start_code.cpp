/*
 * Searches a byte range for the first start code prefix, testing many positions at once where
 * enough bytes remain. The widest scan the processor supports runs first and hands its unfinished
 * tail to the next narrower one, ending in the bytewise loop. Each scan returns end when nothing
 * is found.
 */
#include "parsing/core/start_code.h"

#include <immintrin.h>

namespace SPL {

namespace start_code_scan {

const uint8_t* Plain(const uint8_t* begin, const uint8_t* end) {
  // A range shorter than three bytes skips the loop and gives end.
  for (const uint8_t* p = begin; end - p >= 3; ++p)
    if (IsStartCodePrefix(p)) return p;
  return end;
}

// Each block of 16 (32) candidate positions is tested at once: a zero at the
// position and the next, a one two behind it; the blocks overlap by two
// bytes, so every candidate whose prefix lies in the range is tested.
const uint8_t* SSE2(const uint8_t* begin, const uint8_t* end) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  const uint8_t* p = begin;
  // Sixteen candidates need 18 bytes, because the third load starts at p + 2 and reads up to p +
  // 17.
  for (; end - p >= 18; p += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i hits = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(first, zero), _mm_cmpeq_epi8(second, zero)),
                                       _mm_cmpeq_epi8(third, one));
    const int mask = _mm_movemask_epi8(hits);
    // Bit i stands for candidate p + i, so the lowest set bit is the earliest hit. Bytes 00 00 00
    // 01 at p set bit 1 and give p + 1. The count is undefined for a zero mask, hence the test.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
  return Plain(p, end);
}

// The attribute enables AVX2 instructions for this function alone, so call it only after HaveAVX2
// returned true.
__attribute__((target("avx2"))) const uint8_t* AVX2(const uint8_t* begin, const uint8_t* end) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  const uint8_t* p = begin;
  for (; end - p >= 34; p += 32) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    const __m256i hits = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(first, zero), _mm256_cmpeq_epi8(second, zero)),
        _mm256_cmpeq_epi8(third, one));
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
    if (mask != 0) return p + __builtin_ctz(mask);
  }
  // At most 33 bytes remain, and p is the first untested candidate. SSE2 may take one more block
  // before the plain loop finishes.
  return SSE2(p, end);
}

bool HaveAVX2() {
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available;
}

}  // namespace start_code_scan

const uint8_t* FindStartCodePrefix(const uint8_t* begin, const uint8_t* end) {
  return start_code_scan::HaveAVX2() ? start_code_scan::AVX2(begin, end) : start_code_scan::SSE2(begin, end);
}

}  // namespace SPL
