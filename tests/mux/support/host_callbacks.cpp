/*
 * Plays the host of a multiplexing job: the library asks for callbacks by name, and those
 * callbacks write to one shared HostLog whose fields also steer allocation failures and stop
 * requests. The lookups leave the log as it is, so it is cleared by whoever starts a job. Nothing
 * locks the log, so it serves one job at a time.
 */
#include "tests/mux/support/host_callbacks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace test {

namespace {

// Text beyond 1023 characters is cut. The call uses up args, so every callback starts and ends its
// own list.
std::string format(const char* text, va_list args) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof(buffer), text, args);
  return buffer;
}

void err_printf(const char* text, ...) {
  va_list args;
  va_start(args, text);
  host_log().errors.push_back(format(text, args));
  va_end(args);
}
void wrn_printf(const char* text, ...) {
  va_list args;
  va_start(args, text);
  host_log().warnings.push_back(format(text, args));
  va_end(args);
}
void inf_printf(const char* text, ...) {
  va_list args;
  va_start(args, text);
  host_log().infos.push_back(format(text, args));
  va_end(args);
}
void prg_printf(int, const char* text, ...) {
  va_list args;
  va_start(args, text);
  host_log().progress.push_back(format(text, args));
  va_end(args);
}
void* counting_malloc(size_t size) {
  HostLog& log = host_log();
  // The count before this call is compared, so 2 fails the third allocation alone and -1 fails
  // none. A failed call is numbered but adds no live block.
  if (log.allocations++ == log.fail_allocation_at) return nullptr;
  void* block = std::malloc(size);
  if (block != nullptr) ++log.live_blocks;
  return block;
}
void counting_free(void* block) {
  if (block != nullptr) --host_log().live_blocks;
  std::free(block);
}
int host_yield() {
  HostLog& log = host_log();
  constexpr uint32_t kJobRead = 65536;
  // While a stream is set it alone decides, and yields are not counted. A null answer means that
  // 65536 bytes are not there.
  if (bufstream* bs = log.stop_when_short; bs != nullptr) return bs->request(bs, kJobRead) == nullptr ? 1 : 0;
  // Yields are counted only while stop_at_yield is 0 or more. With 2, the calls numbered 0 and 1
  // return 0 and those after them return 1.
  return log.stop_at_yield >= 0 && log.yields++ >= log.stop_at_yield ? 1 : 0;
}

}  // namespace

std::string counted(uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string leading_bytes_warning(const std::string& input_name, uint64_t count) {
  // Verbs and pronoun follow the count: 1 gives "1 byte at byte 0 comes ... it was skipped", 2
  // gives "2 bytes at byte 0 come ... they were skipped".
  const bool one = count == 1;
  return "M448:" + input_name + ": " + counted(count, "byte") + " at byte 0 " + (one ? "comes" : "come") +
         " before the first picture and " + (one ? "belongs" : "belong") + " to no picture; " +
         (one ? "it was" : "they were") + " skipped";
}

std::string trailing_bytes_warning(const std::string& input_name, uint64_t count, uint64_t at) {
  const bool one = count == 1;
  return "M452:" + input_name + ": " + counted(count, "byte") + " at byte " + std::to_string(at) + " " +
         (one ? "follows" : "follow") + " the last whole picture and " + (one ? "belongs" : "belong") +
         " to no picture; " + (one ? "it was" : "they were") + " left out";
}

HostLog& host_log() {
  static HostLog log;
  return log;
}

void* host_lookup(const char* name) {
  struct Entry {
    const char* name;
    void* callback;
  };
  const Entry entries[] = {
      {"malloc", reinterpret_cast<void*>(counting_malloc)},
      {"free", reinterpret_cast<void*>(counting_free)},
      {"err_printf", reinterpret_cast<void*>(err_printf)},
      {"prg_printf", reinterpret_cast<void*>(prg_printf)},
      {"wrn_printf", reinterpret_cast<void*>(wrn_printf)},
      {"inf_printf", reinterpret_cast<void*>(inf_printf)},
      {"yield", reinterpret_cast<void*>(host_yield)},
  };
  for (const Entry& entry : entries)
    if (std::strcmp(entry.name, name) == 0) return entry.callback;
  // A name outside the table gets null.
  return nullptr;
}

void* errors_only_lookup(const char* name) {
  return std::strcmp(name, "err_printf") == 0 ? reinterpret_cast<void*>(err_printf) : nullptr;
}

}  // namespace test
