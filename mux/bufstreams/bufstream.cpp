/*
 * Creates, releases and closes heap-allocated stream records, and holds two small helpers for full
 * reads from a descriptor and for u64 control answers.
 */
#include "mux/bufstreams/bufstream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

bufstream* bufstream_new_record() {
  return new (std::nothrow) bufstream{};
}

void bufstream_release_record(bufstream* bs) {
  if (bs == nullptr) return;
  // When bufstream_close has already run done, that call must have cleared state, or done runs a
  // second time here with abort 0.
  if (bs->state != nullptr && bs->done != nullptr) bs->done(bs, 0);
  delete bs;
}

void bufstream_close(bufstream** bs, int abort) {
  if (bs == nullptr || *bs == nullptr) return;
  bufstream* stream = *bs;
  if (stream->done != nullptr) stream->done(stream, abort);
  if (stream->free != nullptr) stream->free(stream);
  *bs = nullptr;
}

uint32_t bufstream_read_fully(int fd, uint8_t* destination, uint32_t n) {
  uint32_t given = 0;
  while (given < n) {
    const ssize_t got = ::read(fd, destination + given, n - given);
    // An interrupted read delivered nothing and is retried; 0 is the end of the file.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    given += static_cast<uint32_t>(got);
  }
  return given;
}

bool bufstream_answer_u64(void* data, uint32_t size, uint64_t value) {
  if (data == nullptr || size < sizeof(value)) return false;
  std::memcpy(data, &value, sizeof(value));
  return true;
}
