// A host's callbacks for the multiplexer C API: messages are collected,
// memory is counted, and the allocator can be made to fail.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "selvit/selvit.h"

namespace test {

struct HostLog {
  std::vector<std::string> errors;
  std::vector<std::string> progress;
  std::vector<std::string> warnings;
  std::vector<std::string> infos;
  long live_blocks = 0;  // malloc minus free
  int allocations = 0;
  int fail_allocation_at = -1;  // 0-based allocation number that returns NULL
  int yields = 0;
  int stop_at_yield = -1;  // 0-based yield from which on the host asks the job to stop
};

HostLog& host_log();

// Looks up every callback of the host; resets the log when constructed.
void* host_lookup(const char* name);
// Answers only "err_printf": every other callback gets its default.
void* errors_only_lookup(const char* name);

}  // namespace test
