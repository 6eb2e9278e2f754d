/*
 * Stores bytes and bit fields at a cursor made of offset_ and bitOffset_, the latter counting bits
 * already used in the current byte. Each write asks Fits first, so a refused one leaves buffer and
 * cursor untouched. A null buffer gets capacity 0.
 */
#include "parsing/core/bitstream_writer.h"

#include <cstring>

namespace SPL {

void BitstreamWriter::SetBuffer(uint8_t* buffer, uint32_t capacity) {
  buffer_ = buffer;
  capacity_ = buffer ? capacity : 0;
  offset_ = 0;
  bitOffset_ = 0;
  overflow_ = false;
}

bool BitstreamWriter::Fits(uint64_t bytes) {
  // The sum is formed in 64 bits so that a large count cannot wrap past the check.
  if (uint64_t{offset_} + bytes <= capacity_) {
    return true;
  }
  overflow_ = true;
  return false;
}

int BitstreamWriter::WriteByte(uint8_t value) {
  if (!Fits(1)) {
    return -1;
  }
  buffer_[offset_++] = value;
  bitOffset_ = 0;
  return 0;
}

int BitstreamWriter::WriteBytes(const uint8_t* data, uint32_t n) {
  if (!Fits(n)) {
    return -1;
  }
  if (n != 0) {
    std::memcpy(buffer_ + offset_, data, n);
  }
  offset_ += n;
  bitOffset_ = 0;
  return 0;
}

int BitstreamWriter::WriteWord(uint16_t value) {
  if (!Fits(2)) {
    return -1;
  }
  WriteByte(static_cast<uint8_t>(value >> 8));
  return WriteByte(static_cast<uint8_t>(value));
}

int BitstreamWriter::WriteBits(uint64_t value, uint8_t count) {
  if (count > 64) {
    count = 64;
  }
  // Bits already used count too: 4 bits at bit offset 6 touch (6 + 4 + 7) / 8 = 2 bytes.
  if (!Fits((uint64_t{bitOffset_} + count + 7) / 8)) {
    return -1;
  }
  for (int bit = count - 1; bit >= 0; --bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> bitOffset_);
    if ((value >> bit) & 1) {
      buffer_[offset_] |= mask;
    } else {
      buffer_[offset_] &= static_cast<uint8_t>(~mask);
    }
    if (++bitOffset_ == 8) {
      bitOffset_ = 0;
      ++offset_;
    }
  }
  return 0;
}

int BitstreamWriter::SkipBytes(uint8_t n) {
  if (!Fits(n)) {
    return -1;
  }
  offset_ += n;
  return 0;
}

}  // namespace SPL
