/*
 * Encodes BER lengths and local tags, and rounds item sizes so that the gap left can hold a fill
 * item.
 */
#include "mxf/klv/klv_coding.h"

#include <cstring>

#include "mxf/klv/base_stream.h"
#include "mxf/klv/mxf_errors.h"

int32_t mxf_ber_encode(uint8_t* out, uint64_t value, uint32_t size) {
  if (out == nullptr || size < 1 || size > 9) return kMXFBadArgument;
  const uint32_t value_bytes = size - 1;
  // A shift by 64 is undefined, so 8 value bytes skip the test; they hold any value. With size 4,
  // 0x1234 becomes 83 00 12 34.
  if (value_bytes < 8 && (value >> (8 * value_bytes)) != 0) return kMXFWriteError;
  out[0] = static_cast<uint8_t>(0x80 + value_bytes);
  for (uint32_t i = 0; i < value_bytes; ++i)
    out[1 + i] = static_cast<uint8_t>(value >> (8 * (value_bytes - 1 - i)));
  return 0;
}

int32_t mxf_write_ber(CBaseStream* stream, uint64_t value, uint32_t size) {
  uint8_t bytes[9];
  const int32_t result = mxf_ber_encode(bytes, value, size);
  if (result < 0) return result;
  return stream->WriteBytes(bytes, size);
}

uint64_t mxf_round_up(uint64_t value, uint32_t alignment) {
  if (alignment <= 1) return value;
  return (value + alignment - 1) / alignment * alignment;
}

uint64_t mxf_round_up_fillable(uint64_t used, uint32_t alignment, uint32_t fill_minimum) {
  // 500 used bytes at alignment 512 would leave 12, too few for a minimum of 20, so the total
  // becomes 1024.
  uint64_t total = mxf_round_up(used, alignment);
  while (total != used && total - used < fill_minimum) total += alignment;
  return total;
}

uint64_t mxf_round_up_nonempty_fill(uint64_t triplet, uint32_t alignment, uint64_t fill_header) {
  if (alignment <= 1) return triplet;
  // Unlike the function above, an exact fit grows too: with alignment 512 and a 20-byte header,
  // triplets of 512 and 492 both give 1024.
  uint64_t total = mxf_round_up(triplet, alignment);
  while (total - triplet <= fill_header) total += alignment;
  return total;
}

int32_t mxf_bytes_equal(const void* a, const void* b, uint32_t n) {
  if (n == 0) return 1;
  return std::memcmp(a, b, n) == 0 ? 1 : 0;
}

int32_t mxf_write_local_tag(CBaseStream* stream, uint16_t tag, uint16_t length) {
  const int32_t result = stream->WriteU16(tag);
  if (result < 0) return result;
  return stream->WriteU16(length);
}
