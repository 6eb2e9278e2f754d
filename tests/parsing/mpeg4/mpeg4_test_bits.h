// Hand-made MPEG-4 visual headers, laid out by the ISO/IEC 14496-2 syntax.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/parsing/support/byte_builder.h"

namespace test_mpeg4 {

using test_parsing::Bytes;

// Fields appended most significant bit first; Done() stuffs the last byte
// as next_start_code does (a 0 bit, then 1 bits).
class Bits {
 public:
  // Takes the low count bits of value and drops higher ones, so Put(5, 3) appends 1, 0, 1. A count
  // of 0 appends nothing.
  Bits& Put(uint64_t value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) bits_.push_back(((value >> bit) & 1) != 0);
    return *this;
  }
  Bits& Code(uint8_t code) { return Put(0x000001, 24).Put(code, 8); }
  // Works on a copy, so the builder can still be extended afterwards. 62 bits gain 0, 1; an
  // aligned length gains nothing.
  Bytes Done() const {
    std::vector<bool> bits = bits_;
    if (bits.size() % 8 != 0) {
      bits.push_back(false);
      while (bits.size() % 8 != 0) bits.push_back(true);
    }
    Bytes out(bits.size() / 8);
    // Bit 0 lands in the top bit of byte 0 and bit 8 in the top bit of byte 1. The bytes start at
    // zero, so OR is enough.
    for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<uint8_t>(bits[i] << (7 - i % 8));
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// The defaults describe a rectangular 352x288 layer with 25 ticks per second and no optional
// parts. Values are written without a range check; one too large for its field loses its high
// bits.
struct LayerFields {
  int verid = 1;  // 1: no object layer identifier
  int aspect = 1;
  int parWidth = 0, parHeight = 0;
  bool volControl = false, vbv = false;
  int shape = 0;
  int resolution = 25;
  int fixedIncrement = -1;  // -1: not fixed
  int width = 352, height = 288;
  bool interlaced = false;
  int sprite = 0;
  int spritePoints = 0;
  bool quantType = false;
  int intraMatrixValues = 0;  // 0: none loaded; else values before the zero
  bool quarterSample = false;
  int complexity = -1;  // -1: disabled; else the estimation method
  bool resyncDisable = false, partitioned = false, reversible = false;
  bool newpred = false, reducedResolution = false, scalability = false;
  // Written just after the resolution. The other marker bits are fixed at 1, so 0 here clears
  // exactly one of them.
  int marker = 1;
};

// Writes the fields in syntax order, each optional group right after the flag that announces it.
// It returns the builder unstuffed, so more bits can follow before Done().
inline Bits LayerBits(const LayerFields& s) {
  Bits b;
  b.Code(0x20).Put(0, 1).Put(s.verid == 1 ? 1 : 17, 8);
  if (s.verid == 1) {
    b.Put(0, 1);
  } else {
    b.Put(1, 1).Put(s.verid, 4).Put(1, 3);
  }
  b.Put(s.aspect, 4);
  if (s.aspect == 15) b.Put(s.parWidth, 8).Put(s.parHeight, 8);
  b.Put(s.volControl, 1);
  if (s.volControl) {
    b.Put(1, 2).Put(1, 1).Put(s.vbv, 1);
    if (s.vbv) b.Put(0x7FFF, 15).Put(1, 1).Put(0x7FFF, 15).Put(1, 1).Put(0x7FFF, 15).Put(1, 1).Put(7, 3).Put(0x7FF, 11).Put(1, 1).Put(0x7FFF, 15).Put(1, 1);
  }
  b.Put(s.shape, 2);
  if (s.shape == 3 && s.verid != 1) b.Put(0, 4);
  b.Put(1, 1).Put(s.resolution, 16).Put(s.marker, 1);
  uint32_t bits = 0;
  // Counts the bits of resolution - 1, the largest increment: 25 gives 24 and 5 bits, 30000 gives
  // 15. Resolution 1 gives 0 bits and is raised to 1. The plane's incrementBits must match this.
  for (uint32_t v = s.resolution > 0 ? s.resolution - 1 : 0; v; v >>= 1) ++bits;
  if (bits == 0) bits = 1;
  b.Put(s.fixedIncrement >= 0, 1);
  if (s.fixedIncrement >= 0) b.Put(s.fixedIncrement, static_cast<int>(bits));
  b.Put(1, 1).Put(s.width, 13).Put(1, 1).Put(s.height, 13).Put(1, 1);
  // The sprite field is one bit wide for verid 1 and two bits otherwise, so sprite 2 needs another
  // verid.
  b.Put(s.interlaced, 1).Put(1, 1).Put(s.sprite, s.verid == 1 ? 1 : 2);
  if (s.sprite != 0) {
    if (s.sprite == 1) {
      for (int i = 0; i < 4; ++i) b.Put(0x1555, 13).Put(1, 1);
    }
    b.Put(s.spritePoints, 6).Put(2, 2).Put(1, 1);
    if (s.sprite == 1) b.Put(0, 1);
  }
  b.Put(0, 1);  // not_8_bit
  b.Put(s.quantType, 1);
  if (s.quantType) {
    b.Put(s.intraMatrixValues > 0, 1);
    if (s.intraMatrixValues > 0) {
      // The values run from 8 up to 71 at most, never 0, because a zero ends the list early. A
      // full set of 64 needs no such end.
      for (int i = 0; i < s.intraMatrixValues; ++i) b.Put(8 + i, 8);
      if (s.intraMatrixValues < 64) b.Put(0, 8);
    }
    b.Put(0, 1);
  }
  if (s.verid != 1) b.Put(s.quarterSample, 1);
  // This flag means disabled, so it is the inverse of having an estimation method.
  b.Put(s.complexity < 0, 1);
  if (s.complexity >= 0) {
    // Every measure enabled.
    b.Put(s.complexity, 2);
    // The single 0 bits are disable flags left off, the runs of ones switch on the measures of
    // each group, and the two single 1 bits are markers.
    b.Put(0, 1).Put(0x3F, 6).Put(0, 1).Put(0xF, 4).Put(1, 1).Put(0, 1).Put(0xF, 4).Put(0, 1).Put(0x3F, 6).Put(1, 1);
    if (s.complexity == 1) b.Put(0, 1).Put(3, 2);
  }
  b.Put(s.resyncDisable, 1).Put(s.partitioned, 1);
  if (s.partitioned) b.Put(s.reversible, 1);
  if (s.verid != 1) {
    b.Put(s.newpred, 1);
    if (s.newpred) b.Put(1, 2).Put(0, 1);
    b.Put(s.reducedResolution, 1);
  }
  b.Put(s.scalability, 1);
  if (s.scalability) b.Put(0, 27);
  return b;
}

inline Bytes Layer(const LayerFields& fields) { return LayerBits(fields).Done(); }

struct PlaneFields {
  int type = 0;
  int seconds = 0;
  uint32_t increment = 0;
  // Must equal the width derived from the layer's resolution; a plane does not state it.
  int incrementBits = 5;
  bool coded = true;
  int rounding = -1;  // -1: not present
  int complexityBits = 0;  // bits of complexity fields to emit
  bool newpredIdBits = false;
  int idBits = 0;
  bool reduced = false;
  int dcThreshold = 5;
  bool interlaced = false;
};

inline Bytes Plane(const PlaneFields& s) {
  Bits b;
  b.Code(0xB6).Put(s.type, 2);
  // Whole seconds are coded in unary: 2 becomes 1, 1 and the closing 0 written next.
  for (int i = 0; i < s.seconds; ++i) b.Put(1, 1);
  b.Put(0, 1).Put(1, 1).Put(s.increment, s.incrementBits).Put(1, 1).Put(s.coded, 1);
  // A plane that is not coded has none of these fields; the data bits follow its flag directly.
  if (s.coded) {
    if (s.newpredIdBits) b.Put(0x2A, s.idBits).Put(1, 1).Put(0x15, s.idBits).Put(1, 1);
    if (s.rounding >= 0) b.Put(s.rounding, 1);
    if (s.reduced) b.Put(1, 1);
    for (int i = 0; i < s.complexityBits; ++i) b.Put(i & 1, 1);
    b.Put(s.dcThreshold, 3);
    if (s.interlaced) b.Put(1, 1).Put(0, 1);
  }
  b.Put(0xABCD, 16);  // macroblock data
  return b.Done();
}

}  // namespace test_mpeg4
