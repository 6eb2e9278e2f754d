// Fuzzes the WAV chunk walk of the WAV-to-AES3 reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "mux/bufstreams/wav_aes3_bufstream.h"

// Presents the input as an in-memory file and traps if an accepted header describes data past its
// end or a channel count outside 1 to 8.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Mode "rb" never writes to the buffer, so dropping const leaves the input unchanged.
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  WavFormat format;
  if (wav_read_format(file, size, format)) {
    if (format.data_offset + format.data_size > size || format.channels < 1 || format.channels > 8)
      __builtin_trap();
  }
  std::fclose(file);
  return 0;
}
