// A host's callbacks for the multiplexer C API: messages are collected,
// memory is counted, and the allocator can be made to fail.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // When set: the host asks the job to stop from the first yield at which
  // this stream holds fewer bytes than one read of the job takes (64 KiB):
  // a pipe whose writer went quiet, its last bytes still waiting.
  bufstream* stop_when_short = nullptr;
};

HostLog& host_log();

// A count and its noun as the messages give it: "1 byte", "2 bytes".
std::string counted(uint64_t count, const std::string& noun);

// The warnings about bytes of a picture stream left out: `count` bytes
// before its first picture, or from byte `at` on after its last one.
std::string leading_bytes_warning(const std::string& input_name, uint64_t count);
std::string trailing_bytes_warning(const std::string& input_name, uint64_t count, uint64_t at);

// Looks up every callback of the host; resets the log when constructed.
void* host_lookup(const char* name);
// Answers only "err_printf": every other callback gets its default.
void* errors_only_lookup(const char* name);

}  // namespace test
