// Every header parse, detector and processor of the parsing library over
// arbitrary input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/parsing/support/probe_everything.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is caught even for size 0.
  const std::vector<uint8_t> block(data, data + size);
  test_parsing::ProbeEverything(block.data(), static_cast<uint32_t>(block.size()));
  return 0;
}
