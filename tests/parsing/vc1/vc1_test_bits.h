// Hand-made VC-1 advanced-profile headers, laid out by the SMPTE 421M
// syntax, with emulation prevention.
#pragma once

#include <cstdint>

#include "tests/parsing/mpeg4/mpeg4_test_bits.h"

namespace test_vc1 {

using test_mpeg4::Bits;
using test_parsing::Bytes;

struct SequenceFields {
  int profile = 3, level = 2;
  int width = 352, height = 288;
  bool interlace = false, tfcntr = false;
  bool displayExt = true;
  int displayWidth = 352, displayHeight = 288;
  int aspect = 15, aspectWidth = 12, aspectHeight = 11;  // aspect -1: no aspect
  int frameRateInd = 0;  // -1: no frame rate
  int rateNumerator = 2, rateDivisor = 1, rateExponent = 799;
  bool color = true;
  int buckets = 0;  // with HRD parameters when above 0
};

// The start code, then the payload with an 03 after every two zero bytes
// that a byte of 0 to 3 would follow.
inline Bytes Unit(uint8_t code, const Bits& payload) {
  const Bytes raw = payload.Done();
  Bytes out = {0, 0, 1, code};
  int zeros = 0;
  for (uint8_t byte : raw) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

inline Bytes Sequence(const SequenceFields& s) {
  Bits b;
  b.Put(s.profile, 2).Put(s.level, 3).Put(1, 2).Put(3, 3).Put(31, 5).Put(0, 1);
  b.Put(s.width / 2 - 1, 12).Put(s.height / 2 - 1, 12);
  b.Put(0, 1).Put(s.interlace, 1).Put(s.tfcntr, 1).Put(0, 1).Put(1, 1).Put(0, 1).Put(s.displayExt, 1);
  if (s.displayExt) {
    b.Put(s.displayWidth - 1, 14).Put(s.displayHeight - 1, 14).Put(s.aspect >= 0, 1);
    if (s.aspect >= 0) {
      b.Put(s.aspect, 4);
      if (s.aspect == 15) b.Put(s.aspectWidth - 1, 8).Put(s.aspectHeight - 1, 8);
    }
    b.Put(s.frameRateInd >= 0, 1);
    if (s.frameRateInd == 1) b.Put(1, 1).Put(s.rateExponent, 16);
    if (s.frameRateInd == 0) b.Put(0, 1).Put(s.rateNumerator, 8).Put(s.rateDivisor, 4);
    b.Put(s.color, 1);
    if (s.color) b.Put(1, 8).Put(1, 8).Put(1, 8);
  }
  b.Put(s.buckets > 0, 1);
  if (s.buckets > 0) {
    b.Put(s.buckets, 5).Put(4, 4).Put(6, 4);
    for (int i = 0; i < s.buckets; ++i) b.Put(1000 + i, 16).Put(2000 + i, 16);
  }
  return Unit(0x0F, b.Put(1, 1));  // and the flushing bit
}

struct EntryPointFields {
  bool closed = true, extendedMV = true;
  int codedWidth = -1, codedHeight = -1;  // -1: no coded size
  int rangeY = 5, rangeUV = -1;
  int buckets = 0;
};

inline Bytes EntryPointUnit(const EntryPointFields& e) {
  Bits b;
  b.Put(0, 1).Put(e.closed, 1).Put(0, 1).Put(1, 1).Put(1, 1).Put(0, 1).Put(e.extendedMV, 1);
  b.Put(1, 2).Put(1, 1).Put(0, 1).Put(2, 2);
  for (int i = 0; i < e.buckets; ++i) b.Put(0x80 + i, 8);
  b.Put(e.codedWidth >= 0, 1);
  if (e.codedWidth >= 0) b.Put(e.codedWidth / 2 - 1, 12).Put(e.codedHeight / 2 - 1, 12);
  if (e.extendedMV) b.Put(1, 1);
  b.Put(e.rangeY >= 0, 1);
  if (e.rangeY >= 0) b.Put(e.rangeY, 3);
  b.Put(e.rangeUV >= 0, 1);
  if (e.rangeUV >= 0) b.Put(e.rangeUV, 3);
  return Unit(0x0E, b.Put(1, 1));
}

// fcm: -1 progressive sequence (no FCM), 0 progressive, 2 frame, 3 field.
inline Bytes Frame(int fcm, uint32_t typeCode, int typeBits) {
  Bits b;
  if (fcm == 0) b.Put(0, 1);
  if (fcm == 2) b.Put(2, 2);
  if (fcm == 3) b.Put(3, 2);
  b.Put(typeCode, typeBits).Put(0x5A5A, 16);
  return Unit(0x0D, b.Put(1, 1));
}

}  // namespace test_vc1
