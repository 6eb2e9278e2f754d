// Replaces the identifier generator's random source and clock for one test
// and restores the defaults afterwards.
#pragma once

#include <cstdint>
#include <ctime>

#include "mxf/klv/unique_ids.h"

namespace test {

class ScopedSources {
 public:
  // Random values run first_random, first_random + step, ... (mod 2^32);
  // the clock stands at now.
  explicit ScopedSources(uint32_t first_random = 0x12345678u, time_t now = 0, uint32_t step = 0x9E3779B1u) {
    mxf_set_random_source([next = first_random, step]() mutable {
      const uint32_t value = next;
      next += step;
      return value;
    });
    mxf_set_clock([now] { return now; });
  }
  ~ScopedSources() {
    mxf_set_random_source(nullptr);
    mxf_set_clock(nullptr);
  }
  ScopedSources(const ScopedSources&) = delete;
  ScopedSources& operator=(const ScopedSources&) = delete;
};

}  // namespace test
