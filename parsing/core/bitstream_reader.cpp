/*
 * Turns a byte block into bit fields through a 64-bit cache whose unread bits sit at the top.
 * Reads end in TakeBits or CountLeadingZeroBits, which call Fill to top up the cache and then
 * shift out what they use. Only Fill advances next_, dropping escape bytes before they reach the
 * cache. The overrun flag stays set until the next SetData, so a caller can read several fields
 * and test it once.
 */
#include "parsing/core/bitstream_reader.h"

#include <algorithm>

namespace SPL {
namespace {
constexpr uint32_t kH264UntestedPrefix = 4;
constexpr uint32_t kMaxExpGolombZeros = 31;
}  // namespace

BitstreamReader::BitstreamReader(bool unescape) : BitstreamReader(unescape, kH264UntestedPrefix) {}

BitstreamReader::BitstreamReader(bool unescape, uint32_t untestedPrefix)
    : untestedPrefix_(untestedPrefix), unescape_(unescape ? 1 : 0) {}

void BitstreamReader::SetData(const uint8_t* data, uint32_t size) {
  if (!data) {
    size = 0;
  }
  start_ = next_ = data;
  end_ = data ? data + size : data;
  cache_ = 0;
  cacheBits_ = 0;
  zeroRun_ = 0;
  shortfall_ = 0;
  overrun_ = 0;
}

// need must not exceed 56: a byte is loaded only below need, so the shift 56 - cacheBits_ cannot
// go negative. Starting from 55 bits, one more byte gives the maximum of 63.
void BitstreamReader::Fill(uint32_t need) {
  if (!unescape_) {
    while (cacheBits_ < need && next_ < end_) {
      cache_ |= uint64_t{*next_++} << (56 - cacheBits_);
      cacheBits_ += 8;
    }
    return;
  }
  while (cacheBits_ < need && next_ < end_) {
    const uint8_t byte = *next_++;
    // Zeros inside the untested prefix still count towards zeroRun_. With a prefix of 4, zeros at
    // offsets 2 and 3 make an 03 at offset 4 an escape.
    if (byte == 0x03 && zeroRun_ >= 2 &&
        static_cast<uint32_t>(next_ - 1 - start_) >= untestedPrefix_) {
      zeroRun_ = 0;
      continue;
    }
    zeroRun_ = byte == 0 ? zeroRun_ + 1 : 0;
    cache_ |= uint64_t{byte} << (56 - cacheBits_);
    cacheBits_ += 8;
  }
}

uint32_t BitstreamReader::TakeBits(uint32_t n) {
  if (n == 0) {
    return 0;
  }
  n = std::min<uint32_t>(n, 32);
  if (cacheBits_ < n) {
    Fill(56);
  }
  const auto value = static_cast<uint32_t>(cache_ >> (64 - n));
  if (cacheBits_ < n) {
    overrun_ = 1;
    // With 3 bits left and 8 requested, value is those 3 bits followed by five zeros, and the
    // shortfall grows by 5.
    shortfall_ += n - cacheBits_;
    cache_ = 0;
    cacheBits_ = 0;
    return value;
  }
  cache_ <<= n;
  cacheBits_ -= n;
  return value;
}

uint32_t BitstreamReader::ReadBits(uint32_t n) { return TakeBits(n); }

uint32_t BitstreamReader::ReadBitsChecked(uint32_t n) { return overrun_ ? 0 : TakeBits(n); }

uint32_t BitstreamReader::ReadBit() { return overrun_ ? 0 : TakeBits(1); }

void BitstreamReader::SkipBits(uint32_t n) { TakeBits(n); }

// Counts (and consumes) the zero bits before the next 1 bit, leaving that
// bit unread; more than 31 zeros or the end of the data sets overrun.
uint32_t BitstreamReader::CountLeadingZeroBits() {
  uint32_t zeros = 0;
  for (;;) {
    Fill(56);
    if (cacheBits_ == 0) {
      overrun_ = 1;
      shortfall_ += 1;
      return 0;
    }
    // __builtin_clzll is undefined for 0, so an all-zero cache counts its loaded bits instead.
    const uint32_t run =
        cache_ == 0 ? cacheBits_ : std::min<uint32_t>(__builtin_clzll(cache_), cacheBits_);
    if (zeros + run > kMaxExpGolombZeros) {
      overrun_ = 1;
      return 0;
    }
    zeros += run;
    cache_ <<= run;  // run < 64: the cache holds at most 63 loaded bits here
    cacheBits_ -= run;
    if (cacheBits_ != 0) {
      return zeros;
    }
  }
}

uint32_t BitstreamReader::ReadUE() {
  if (overrun_) {
    return 0;
  }
  const uint32_t zeros = CountLeadingZeroBits();
  if (overrun_) {
    return 0;
  }
  TakeBits(1);
  if (zeros == 0) {
    return 0;
  }
  // The bits 00101 have two leading zeros: 3 plus the suffix 01 gives 4.
  return ((uint32_t{1} << zeros) - 1) + TakeBits(zeros);
}

int32_t BitstreamReader::ReadSE() {
  // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
  const uint64_t k = ReadUE();
  return static_cast<int32_t>((k & 1) ? static_cast<int64_t>((k + 1) / 2)
                                      : -static_cast<int64_t>(k / 2));
}

int64_t BitstreamReader::GetBitsLeft() const {
  if (overrun_) {
    return -static_cast<int64_t>(shortfall_);
  }
  return int64_t{cacheBits_} + 8 * static_cast<int64_t>(end_ - next_);
}

uint32_t BitstreamReader::GetBytePosition() const {
  return GetLoadPosition() - cacheBits_ / 8;
}

}  // namespace SPL
