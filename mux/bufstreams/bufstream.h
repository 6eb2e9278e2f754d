// Helpers shared by the library's own bufstream implementations.
#pragma once

#include <cstdint>

#include "selvit/selvit.h"

// A zeroed record, or nullptr when memory runs out.
bufstream* bufstream_new_record();

// The common `free` operation: done(0) while the state is there, then
// release the record.
void bufstream_release_record(bufstream* bs);

// Closes a library stream: done(abort), then free, then clears the caller's
// pointer. Missing operations are skipped.
void bufstream_close(bufstream** bs, int abort);

// The state word of a record, as the implementation's type.
template <typename State>
State* bufstream_state(bufstream* bs) {
  return static_cast<State*>(bs->state);
}

// Reads up to n bytes from the descriptor, fewer only at the end of the
// file or on an error.
uint32_t bufstream_read_fully(int fd, uint8_t* destination, uint32_t n);

// Writes a u64 answer of a control call; false when the buffer is missing or too small.
bool bufstream_answer_u64(void* data, uint32_t size, uint64_t value);

// Control-call results.
constexpr uint32_t kAuxOk = 0;
constexpr uint32_t kAuxFailed = 0xFFFFFFFFu;  // -1
