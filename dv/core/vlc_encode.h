// Variable-length coding of quantised blocks: position lists, bit counts for
// the rate control and the codes themselves.
//
// A coefficient at scan position p after position q (d = p - q) with
// amplitude a (at most 255) is sent as the single code of (run d - 1, a) when
// the code table has one, else as a run code that skips d - 1 positions
// followed by the code of (run 0, a). Each code of a non-zero amplitude ends
// with its sign bit; the block ends with 0110.
#pragma once

#include <cstdint>

#include "dv/core/encoder_work.h"

inline constexpr int kDVMaxAmplitude = 255;
// Bits of a block area's header: 9-bit DC, DCT mode, 2-bit class.
inline constexpr int kDVBlockHeaderBits = 12;
inline constexpr int kDVBitWriterPadding = 4;
// Enough bytes for the longest block (header, 63 codes of at most 30 bits,
// end of block) and the writer's padding.
inline constexpr int kDVBlockBitsCapacity = 256;
static_assert((12 + 63 * 30 + 4 + 7) / 8 + 1 + kDVBitWriterPadding <= kDVBlockBitsCapacity);

// Big-endian bit writer into a byte buffer, 32 bits at a time.
class DVBitWriter {
 public:
  explicit DVBitWriter(uint8_t* out) : out_(out) {}
  // Appends the low `length` bits of `bits` (length <= 32).
  void put(uint32_t bits, int length) {
    acc_ = (acc_ << length) | bits;
    count_ += length;
    if (count_ >= 32) {
      count_ -= 32;
      const auto word = static_cast<uint32_t>(acc_ >> count_);
      out_[0] = static_cast<uint8_t>(word >> 24);
      out_[1] = static_cast<uint8_t>(word >> 16);
      out_[2] = static_cast<uint8_t>(word >> 8);
      out_[3] = static_cast<uint8_t>(word);
      out_ += 4;
    }
  }
  // Writes the last partial bytes, zero-padded, and kDVBitWriterPadding zero
  // bytes after them, so that readers may load whole words past the end.
  void flush() {
    uint8_t* end = out_;
    for (int left = count_; left > 0; left -= 8) {
      *end++ = static_cast<uint8_t>(left >= 8 ? acc_ >> (left - 8) : acc_ << (8 - left));
    }
    for (int i = 0; i < kDVBitWriterPadding; ++i) end[i] = 0;
  }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

// Code length in bits (sign included) of amplitude a at position distance d.
int dv_vlc_code_length(int distance, int amplitude);

// Bits of a block given as magnitudes (1-255 where the mask of its non-zero
// positions has a bit): AC codes and end of block.
int dv_count_magnitude_bits(const uint16_t* magnitudes, uint64_t nonzero);
// Drops the listed positions whose coefficient is now 0 and returns the
// block's bits: its AC codes and the end-of-block code.
int dv_count_block_bits(const int16_t* coefficients, uint8_t* positions);
// Counts every block (storing each count) and returns and stores the sum.
int dv_count_macroblock_bits(DVEncodeMacroblock& mb);
// Writes the block's area header and codes; returns the number of bits.
int dv_vlc_encode_block(const DVEncodeBlock& block, uint8_t* out);
