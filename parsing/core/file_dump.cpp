/*
 * Opens and closes the file by name on each call, so no handle stays open between calls and
 * closing flushes the appended bytes.
 */
#include "parsing/core/file_dump.h"

#include <cstdio>

namespace SPL {

void FileDump::Append(const void* data, uint32_t size) const {
  std::FILE* file = std::fopen(fileName_.c_str(), "ab");
  if (!file) {
    return;
  }
  std::fseek(file, 0, SEEK_END);
  if (size != 0) {
    std::fwrite(data, 1, size, file);
  }
  std::fclose(file);
}

void FileDump::Truncate() const {
  std::FILE* file = std::fopen(fileName_.c_str(), "wb");
  if (file) {
    std::fclose(file);
  }
}

}  // namespace SPL
