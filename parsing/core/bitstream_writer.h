// Writes bytes and bit fields, most significant bit first, into a caller's
// buffer of fixed capacity. A write that would not fit is refused whole and
// remembered in the overflow flag.
#pragma once

#include <cstdint>

namespace SPL {

class BitstreamWriter {
 public:
  BitstreamWriter() = default;
  BitstreamWriter(uint8_t* buffer, uint32_t capacity) { SetBuffer(buffer, capacity); }
  virtual ~BitstreamWriter() = default;

  void SetBuffer(uint8_t* buffer, uint32_t capacity);

  // Every write returns 0, or -1 when it would pass the capacity.
  int WriteByte(uint8_t value);
  int WriteBytes(const uint8_t* data, uint32_t n);
  int WriteWord(uint16_t value);
  int WriteBits(uint64_t value, uint8_t count);
  int SkipBytes(uint8_t n);

  uint32_t GetPosition() const { return offset_; }
  void SetPosition(uint32_t position) {
    offset_ = position;
    bitOffset_ = 0;
  }
  bool HasOverflowed() const { return overflow_; }

 private:
  bool Fits(uint64_t bytes);

  uint8_t* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t offset_ = 0;
  uint32_t bitOffset_ = 0;
  bool overflow_ = false;
};

}  // namespace SPL
