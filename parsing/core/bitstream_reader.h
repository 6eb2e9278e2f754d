// Reads fields of up to 32 bits, most significant bit first, from one memory
// block, optionally taking out the emulation-prevention bytes of H.264 NAL
// units (an 03 after two zero bytes) as it goes. A read past the end of the
// data raises the overrun flag and delivers zero bits; nothing beyond the
// block is ever read.
#pragma once

#include <cstdint>

namespace SPL {

class BitstreamReader {
 public:
  explicit BitstreamReader(bool unescape = false);
  virtual ~BitstreamReader() = default;

  // A new block (size 0 gives an empty one); clears the overrun flag.
  void SetData(const uint8_t* data, uint32_t size);

  // The next n bits, n from 0 to 32 (larger n reads 32).
  uint32_t ReadBits(uint32_t n);
  // 0 at once when the overrun flag is set, else as ReadBits.
  uint32_t ReadBitsChecked(uint32_t n);
  uint32_t ReadBit();
  void SkipBits(uint32_t n);
  // Exp-Golomb codes. A code whose value does not fit in 32 bits (32 or
  // more leading zeros) sets the overrun flag and gives 0.
  uint32_t ReadUE();
  int32_t ReadSE();

  bool IsOverrun() const { return overrun_ != 0; }
  // Bits not read yet, escape bytes not yet met counted in; negative after
  // an overrun.
  int64_t GetBitsLeft() const;
  // Block bytes loaded so far (never more than the block).
  uint32_t GetLoadPosition() const { return static_cast<uint32_t>(next_ - start_); }
  // Block bytes consumed, a partly read byte counting as consumed; removed
  // escape bytes count as block bytes.
  uint32_t GetBytePosition() const;

 protected:
  // The first untested bytes of a block are never taken for escapes (the
  // start code and the NAL header of an H.264 unit).
  BitstreamReader(bool unescape, uint32_t untestedPrefix);

 private:
  // Loads bytes until the cache holds at least need bits or the block ends.
  void Fill(uint32_t need);
  uint32_t TakeBits(uint32_t n);
  uint32_t CountLeadingZeroBits();

  const uint8_t* start_ = nullptr;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t cache_ = 0;       // unread bits, left-aligned
  uint32_t cacheBits_ = 0;   // unread bits in the cache
  uint32_t zeroRun_ = 0;     // zero bytes just loaded
  uint64_t shortfall_ = 0;   // bits requested beyond the end of the data
  uint32_t untestedPrefix_;
  uint8_t overrun_ = 0;
  uint8_t unescape_;
};

// The smaller unescaping reader of the VC-1 picture layer: the same rule,
// with only the first two bytes of a block exempt from escape removal.
class UnescapingBitReader {
 public:
  UnescapingBitReader() : reader_(true, 2) {}
  void SetData(const uint8_t* data, uint32_t size) { reader_.SetData(data, size); }
  uint32_t ReadBits(uint32_t n) { return reader_.ReadBits(n); }
  uint32_t ReadUE() { return reader_.ReadUE(); }
  bool IsOverrun() const { return reader_.IsOverrun(); }

 private:
  class Reader : public BitstreamReader {
   public:
    Reader(bool unescape, uint32_t untestedPrefix) : BitstreamReader(unescape, untestedPrefix) {}
  };
  Reader reader_;
};

}  // namespace SPL
