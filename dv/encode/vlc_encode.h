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
#include <cstring>

#include "dv/encode/encoder_work.h"
#include "dv/core/vlc_tables.h"

inline constexpr int kDVMaxAmplitude = 255;
// Bits of a block area's header: 9-bit DC, DCT mode, 2-bit class.
inline constexpr int kDVBlockHeaderBits = 12;
inline constexpr int kDVBitWriterPadding = 4;
// Enough bytes for the longest block (header, 63 codes of at most 30 bits,
// end of block), the writer's padding and its last whole-word store.
inline constexpr int kDVBlockBitsCapacity = 256;
static_assert((12 + 63 * 30 + 4 + 7) / 8 + 8 + kDVBitWriterPadding <= kDVBlockBitsCapacity);

// Big-endian bit writer into a byte buffer. Each put stores the pending
// bits, left-aligned in a whole word, and moves on by the bytes it
// completed: no branch on the fill, which the code lengths make
// unpredictable, and only an add and a mask (the fill) and a shift and an
// or (the bits) from one code to the next. The buffer must have 8 bytes to
// spare past the last byte written.
class DVBitWriter {
 public:
  explicit DVBitWriter(uint8_t* out) : out_(out) {}
  // The longest put: with the at most 7 pending bits it fills one word.
  static constexpr int kMaxPut = 57;
  // Appends the low `length` bits of `bits` (1 <= length <= kMaxPut); no
  // bit above them may be set.
  void put(uint64_t bits, int length) {
    // The pending bits are the low count_ bits of acc_; older bits above
    // them fall out of the word below.
    acc_ = (acc_ << length) | bits;
    count_ += length;
    const uint64_t word = __builtin_bswap64(acc_ << (64 - count_));
    std::memcpy(out_, &word, sizeof word);
    out_ += count_ >> 3;
    count_ &= 7;
  }
  // Bits put since the writer started at `start`.
  int bits_from(const uint8_t* start) const { return static_cast<int>(out_ - start) * 8 + count_; }
  // Writes the last partial byte, zero-padded, and kDVBitWriterPadding zero
  // bytes after it, so that readers may load whole words past the end.
  void flush() {
    uint8_t* end = out_;
    if (count_ > 0) *end++ = static_cast<uint8_t>(acc_ << (8 - count_));
    for (int i = 0; i < kDVBitWriterPadding; ++i) end[i] = 0;
  }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;  // pending bits, right-aligned
  int count_ = 0;     // pending bits, 0-7 between puts
};

// Code length in bits (sign included) of amplitude a at position distance d.
int dv_vlc_code_length(int distance, int amplitude);

// Code lengths in bits (sign included) by position distance and amplitude.
struct DVCodeLengths {
  uint8_t bits[64][256];
};
extern const DVCodeLengths kDVCodeLengths;

// The same lengths in parts small enough for byte-table look-ups in vector
// registers. A code of distance 2-15 and amplitude 1-17 may be one joined
// code: its whole length is joined[row_start[d] + a - 1]. Every other code is
// a run code (none at distance 1) and the code of (run 0, a), the latter the
// same for every amplitude from 23 on: run[d] + amplitude[min(a, 63)].
inline constexpr int kDVJoinedFirstDistance = 2;
inline constexpr int kDVJoinedLastDistance = 15;
inline constexpr int kDVJoinedAmplitudes = 17;
struct DVCodeLengthParts {
  alignas(64) uint8_t run[64];
  alignas(64) uint8_t amplitude[64];
  alignas(64) uint8_t row_start[64];
  alignas(64) uint8_t joined[256];
};
extern const DVCodeLengthParts kDVCodeLengthParts;

// Bits of a block given as magnitudes (1-255 where the mask of its non-zero
// positions has a bit): AC codes and end of block. Inline: the rate control
// counts every block at several steps.
inline int dv_count_magnitude_bits(const uint16_t* magnitudes, uint64_t nonzero) {
  int bits = kDVEndOfBlockLength;
  const uint16_t* at = magnitudes;
  // Bit 0 of `rest` is the position after the last one coded.
  for (uint64_t rest = nonzero >> 1; rest != 0;) {
    const unsigned skipped = static_cast<unsigned>(__builtin_ctzll(rest));
    at += skipped + 1;
    bits += kDVCodeLengths.bits[skipped + 1][*at];
    rest = (rest >> skipped) >> 1;
  }
  return bits;
}
// The same count with AVX-512 (F, BW, VBMI, VBMI2), called only where the
// processor has them (dv_count_has_avx512); the plain one is its reference.
int dv_count_magnitude_bits_avx512(const uint16_t* magnitudes, uint64_t nonzero);
bool dv_count_has_avx512();
// Drops the listed positions whose coefficient is now 0 and returns the
// block's bits: its AC codes and the end-of-block code.
int dv_count_block_bits(const int16_t* coefficients, uint8_t* positions);
// Counts every block (storing each count) and returns and stores the sum.
int dv_count_macroblock_bits(DVEncodeMacroblock& mb);
// Writes the block's area header and codes; returns the number of bits.
int dv_vlc_encode_block(const DVEncodeBlock& block, uint8_t* out);
