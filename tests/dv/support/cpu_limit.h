// Limits the processors the calling thread (and the workers it starts) may
// use for a scope: the codec sizes its worker pool from the affinity mask,
// which it is told to ask for again.
#pragma once

#include <sched.h>

#include "dv/core/threads.h"

namespace dvtest {

class CpuLimit {
 public:
  explicit CpuLimit(int count) {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t limited;
    CPU_ZERO(&limited);
    for (int cpu = 0; cpu < CPU_SETSIZE && granted_ < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &limited);
        ++granted_;
      }
    }
    sched_setaffinity(0, sizeof(limited), &limited);
    dv_refresh_cpu_count();
  }
  ~CpuLimit() {
    sched_setaffinity(0, sizeof(saved_), &saved_);
    dv_refresh_cpu_count();
  }
  CpuLimit(const CpuLimit&) = delete;
  CpuLimit& operator=(const CpuLimit&) = delete;

  // Processors actually granted (fewer when the machine has fewer).
  int granted() const { return granted_; }

 private:
  cpu_set_t saved_;
  int granted_ = 0;
};

}  // namespace dvtest
