// Times of the multiplexer: signed 64-bit counts of 100 ns, with one value
// that stands for "unknown". Arithmetic on them saturates, because the times
// come from the caller and must not overflow.
#pragma once

#include <cstdint>
#include <limits>

constexpr int64_t kTimeUnknown = std::numeric_limits<int64_t>::max();

constexpr bool IsKnownTime(int64_t t) { return t != kTimeUnknown; }

// a + b, clamped to the known range; unknown when a is unknown.
constexpr int64_t TimeAdd(int64_t a, int64_t b) {
  if (!IsKnownTime(a)) return kTimeUnknown;
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum) || sum == kTimeUnknown) {
    return b > 0 ? kTimeUnknown - 1 : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// end - start; 0 when either is unknown, clamped on overflow.
constexpr int64_t TimeSpan(int64_t start, int64_t end) {
  if (!IsKnownTime(start) || !IsKnownTime(end)) return 0;
  int64_t span = 0;
  if (__builtin_sub_overflow(end, start, &span)) {
    return end > start ? kTimeUnknown - 1 : std::numeric_limits<int64_t>::min();
  }
  return span;
}

// The later of two times, skipping unknown ones.
constexpr int64_t LaterTime(int64_t a, int64_t b) {
  if (!IsKnownTime(a)) return b;
  if (!IsKnownTime(b)) return a;
  return a > b ? a : b;
}
