#include "mux/bufstreams/bufstream.h"

#include <cstring>
#include <new>

bufstream* bufstream_new_record() {
  return new (std::nothrow) bufstream{};
}

void bufstream_release_record(bufstream* bs) {
  if (bs == nullptr) return;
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

bool bufstream_answer_u64(void* data, uint32_t size, uint64_t value) {
  if (data == nullptr || size < sizeof(value)) return false;
  std::memcpy(data, &value, sizeof(value));
  return true;
}
