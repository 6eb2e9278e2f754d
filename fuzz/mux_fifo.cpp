// Fuzzes the FIFO bufstream with a stream of writes and reads checked
// against a plain queue.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "mux/bufstreams/fifo_bufstream.h"

// Turns each pair of input bytes into one write or read and keeps the expected contents in a
// deque. Writes append a running counter to both, reads must return the deque's front bytes in
// order, and any difference traps. One thread drives both ends, so the fill levels can be compared
// after every step.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t largest = 1 + (data[0] | (data[1] << 8)) % 512;
  uint32_t capacity = largest + 1 + data[2] % 256 * 4;
  bufstream* writer = fifo_bufstream_create(capacity, largest);
  if (writer == nullptr) __builtin_trap();
  bufstream* reader = fifo_bufstream_reader(writer);
  std::deque<uint8_t> model;
  std::vector<uint8_t> scratch(capacity);
  uint8_t next = 0;
  for (size_t i = 3; i + 1 < size; i += 2) {
    // Bits 2 to 4 of the first byte extend the size: with capacity 300, bytes 0x04 and 0x40 give 1
    // + 320 % 300 = 21.
    uint32_t n = 1 + (data[i + 1] | (data[i] & 0x1C) << 6) % capacity;
    switch (data[i] & 3) {
      case 0: {  // write in place
        uint8_t* p = writer->request(writer, n);
        if (p == nullptr) {
          // A refusal is legitimate if n exceeds the largest request or what the writer reports
          // available.
          if (n <= largest && n <= writer->available(writer)) __builtin_trap();
          break;
        }
        for (uint32_t k = 0; k < n; ++k) model.push_back(p[k] = next++);
        writer->confirm(writer, n);
        break;
      }
      case 1: {  // copy in
        // The counter advances only by the accepted count below, so a partial copy keeps it in
        // step with the model.
        for (uint32_t k = 0; k < n; ++k) scratch[k] = static_cast<uint8_t>(next + k);
        uint32_t moved = writer->copy_bytes(writer, scratch.data(), n);
        for (uint32_t k = 0; k < moved; ++k) model.push_back(next++);
        break;
      }
      case 2: {  // read in place
        uint8_t* p = reader->request(reader, n);
        if (p == nullptr) break;
        for (uint32_t k = 0; k < n; ++k, model.pop_front())
          if (model.empty() || p[k] != model.front()) __builtin_trap();
        reader->confirm(reader, n);
        break;
      }
      default: {  // copy out
        uint32_t moved = reader->copy_bytes(reader, scratch.data(), n);
        for (uint32_t k = 0; k < moved; ++k, model.pop_front())
          if (model.empty() || scratch[k] != model.front()) __builtin_trap();
      }
    }
    if (reader->available(reader) != model.size()) __builtin_trap();
  }
  fifo_bufstream_free(writer);
  return 0;
}
