// Bytes left in an input file instead of being read into memory: a file
// writer copies them from there in the kernel, so DV frames on their way to
// an OP-Atom file never pass through the process.
#pragma once

#include <cstdint>

struct FileSpan {
  int fd = -1;  // the reader's, open until the reader is closed
  uint64_t offset = 0;
  uint32_t size = 0;
};
