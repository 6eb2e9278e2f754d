// Writes H.264 NAL units bit by bit for the tests: Exp-Golomb codes, the
// RBSP stop bit, emulation prevention and start codes. Makes what an
// encoder at hand cannot: POC type 1, field pairs, scaling lists, counts out
// of range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "parsing/elementary/h264/h264_headers.h"
#include "tests/parsing/support/byte_builder.h"

namespace test_h264 {

using Bytes = std::vector<uint8_t>;

inline uint32_t Size(const Bytes& b) {
  return static_cast<uint32_t>(b.size());
}

class NalWriter {
 public:
  NalWriter& U(uint32_t bits, uint64_t value) {
    for (uint32_t i = bits; i > 0; --i) Bit(static_cast<uint32_t>(value >> (i - 1)) & 1);
    return *this;
  }
  NalWriter& Flag(bool value) { return U(1, value ? 1 : 0); }
  NalWriter& UE(uint64_t value) {
    const uint64_t code = value + 1;
    uint32_t length = 0;
    while ((code >> length) > 1) ++length;
    U(length, 0);
    return U(length + 1, code);
  }
  NalWriter& SE(int64_t value) {
    return UE(value > 0 ? 2 * static_cast<uint64_t>(value) - 1 : 2 * static_cast<uint64_t>(-value));
  }
  NalWriter& Bytes8(const Bytes& bytes) {
    for (uint8_t b : bytes) U(8, b);
    return *this;
  }
  // The payload with its stop bit, byte-aligned.
  Bytes Rbsp() const {
    NalWriter copy = *this;
    copy.Bit(1);
    while (copy.bitCount_ % 8) copy.Bit(0);
    return copy.bytes_;
  }
  // The payload without stop bit (the writer must stand on a byte boundary).
  const Bytes& Raw() const { return bytes_; }

 private:
  void Bit(uint32_t bit) {
    if (bitCount_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bitCount_ % 8));
    ++bitCount_;
  }
  Bytes bytes_;
  uint64_t bitCount_ = 0;
};

// Inserts an 03 after every two zero bytes that precede a byte of 0 to 3.
inline Bytes Escape(const Bytes& rbsp) {
  Bytes out;
  out.reserve(rbsp.size() + rbsp.size() / 2);
  int zeros = 0;
  for (uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

// NAL header byte and escaped payload, without start code.
inline Bytes NalUnit(uint8_t refIdc, uint8_t type, const Bytes& rbsp) {
  return test_parsing::Join({Bytes{static_cast<uint8_t>(refIdc << 5 | type)}, Escape(rbsp)});
}

inline Bytes AnnexB(const Bytes& nal, bool fourByteStartCode = true) {
  Bytes out;
  out.reserve(nal.size() + 4);
  if (fourByteStartCode) out.push_back(0);
  for (uint8_t byte : {0, 0, 1}) out.push_back(byte);
  for (uint8_t byte : nal) out.push_back(byte);
  return out;
}

// The parameters the tests vary; the rest of an SPS is fixed.
struct SpsFields {
  uint8_t profile = 100;
  uint8_t constraintLowBits = 0;  // the four bits after constraint_set3_flag
  uint32_t id = 0;
  uint32_t chromaFormat = 1;
  // Per list: empty for a list not present, else its delta_scale values.
  std::vector<std::vector<int64_t>> scalingDeltas;
  uint64_t log2MaxFrameNumMinus4 = 0;
  uint64_t pocType = 0;
  uint64_t log2MaxPocLsbMinus4 = 0;
  bool deltaPocAlwaysZero = false;
  int64_t offsetForNonRefPic = 0;
  int64_t offsetForTopToBottomField = 0;
  std::vector<int64_t> offsetsForRefFrame;
  uint64_t cycleLengthOverride = UINT64_MAX;  // writes this count instead of the offsets' count
  uint64_t widthMbsMinus1 = 44;
  uint64_t heightMapUnitsMinus1 = 35;
  bool frameMbsOnly = true;
  bool vui = false;
  // VUI (when vui is set).
  uint32_t aspectRatioIdc = 1;
  uint32_t sarWidth = 0, sarHeight = 0;  // written for idc 255
  bool timing = true;
  uint32_t numUnitsInTick = 1, timeScale = 50;
  bool nalHrd = false;
  uint64_t cpbCntMinus1 = 0;
  uint32_t cpbRemovalDelayLengthMinus1 = 23, dpbOutputDelayLengthMinus1 = 23, timeOffsetLength = 24;
  bool picStruct = false;
  size_t padTo = 30;  // trailing bytes keep a test SPS above the 24-byte minimum
};

inline Bytes SpsRbsp(const SpsFields& f) {
  NalWriter w;
  w.U(8, f.profile).U(4, 0).U(4, f.constraintLowBits).U(8, 40).UE(f.id);
  if (f.profile == 100 || f.profile == 244) {
    w.UE(f.chromaFormat);
    if (f.chromaFormat == 3) w.Flag(false);
    w.UE(0).UE(0).Flag(false);
    w.Flag(!f.scalingDeltas.empty());
    for (const auto& deltas : f.scalingDeltas) {
      w.Flag(!deltas.empty());
      for (int64_t delta : deltas) w.SE(delta);
    }
  }
  w.UE(f.log2MaxFrameNumMinus4).UE(f.pocType);
  if (f.pocType == 0) w.UE(f.log2MaxPocLsbMinus4);
  if (f.pocType == 1) {
    w.Flag(f.deltaPocAlwaysZero).SE(f.offsetForNonRefPic).SE(f.offsetForTopToBottomField);
    w.UE(f.cycleLengthOverride != UINT64_MAX ? f.cycleLengthOverride : f.offsetsForRefFrame.size());
    for (int64_t offset : f.offsetsForRefFrame) w.SE(offset);
  }
  w.UE(2).Flag(false).UE(f.widthMbsMinus1).UE(f.heightMapUnitsMinus1).Flag(f.frameMbsOnly);
  if (!f.frameMbsOnly) w.Flag(false);
  w.Flag(true).Flag(false).Flag(f.vui);
  if (f.vui) {
    w.Flag(true).U(8, f.aspectRatioIdc);
    if (f.aspectRatioIdc == 255) w.U(16, f.sarWidth).U(16, f.sarHeight);
    w.Flag(false).Flag(false).Flag(false).Flag(f.timing);
    if (f.timing) w.U(32, f.numUnitsInTick).U(32, f.timeScale).Flag(true);
    w.Flag(f.nalHrd);
    if (f.nalHrd) {
      w.UE(f.cpbCntMinus1).U(4, 1).U(4, 2);
      for (uint64_t i = 0; i <= f.cpbCntMinus1 && i < 40; ++i) w.UE(1000).UE(2000).Flag(false);
      w.U(5, 23)
          .U(5, f.cpbRemovalDelayLengthMinus1)
          .U(5, f.dpbOutputDelayLengthMinus1)
          .U(5, f.timeOffsetLength);
    }
    w.Flag(false);  // VCL HRD
    if (f.nalHrd) w.Flag(false);
    w.Flag(f.picStruct).Flag(false);
  }
  Bytes rbsp = w.Rbsp();
  rbsp.resize(std::max(rbsp.size(), f.padTo), 0x55);
  return rbsp;
}

inline Bytes Sps(const SpsFields& f = {}) {
  return AnnexB(NalUnit(3, 7, SpsRbsp(f)));
}

struct PpsFields {
  uint32_t id = 0;
  bool picOrderPresent = false;
  uint64_t sliceGroupsMinus1 = 0;
  uint64_t mapType = 0;
  uint64_t picSizeInMapUnitsMinus1 = 0;  // map type 6
  bool redundantPicCnt = false;
};

inline Bytes PpsRbsp(const PpsFields& f) {
  NalWriter w;
  w.UE(f.id).UE(0).Flag(true).Flag(f.picOrderPresent).UE(f.sliceGroupsMinus1);
  if (f.sliceGroupsMinus1 > 0) {
    w.UE(f.mapType);
    if (f.mapType == 0)
      for (uint64_t g = 0; g <= f.sliceGroupsMinus1; ++g) w.UE(5);
    if (f.mapType == 2)
      for (uint64_t g = 0; g < f.sliceGroupsMinus1; ++g) w.UE(1).UE(9);
    if (f.mapType >= 3 && f.mapType <= 5) w.Flag(true).UE(7);
    if (f.mapType == 6) {
      w.UE(f.picSizeInMapUnitsMinus1);
      uint32_t bits = 0;
      while ((uint64_t{1} << bits) < f.sliceGroupsMinus1 + 1) ++bits;
      for (uint64_t i = 0; i <= f.picSizeInMapUnitsMinus1 && i < 4096; ++i)
        w.U(bits, i % (f.sliceGroupsMinus1 + 1));
    }
  }
  w.UE(2).UE(0).Flag(true).U(2, 2).SE(-3).SE(0).SE(-2).Flag(true).Flag(false).Flag(f.redundantPicCnt);
  return w.Rbsp();
}

inline Bytes Pps(const PpsFields& f = {}) {
  return AnnexB(NalUnit(3, 8, PpsRbsp(f)));
}

struct SliceFields {
  uint8_t nalType = 1;
  uint8_t refIdc = 2;
  uint64_t firstMb = 0;
  uint64_t sliceType = 0;
  uint64_t ppsId = 0;
  uint64_t frameNum = 0;
  bool field = false, bottom = false;
  uint64_t idrPicId = 0;
  uint64_t pocLsb = 0;
  int64_t deltaBottom = 0;
  int64_t delta0 = 0, delta1 = 0;
  uint64_t redundantPicCnt = 0;
  bool overrideRefs = true;
  size_t padTo = 80;  // slice data behind the header
};

// A slice NAL unit as the SPS and PPS written from those fields expect it.
inline Bytes SliceNal(const SliceFields& s, const SpsFields& sps = {}, const PpsFields& pps = {}) {
  NalWriter w;
  w.UE(s.firstMb)
      .UE(s.sliceType)
      .UE(s.ppsId)
      .U(static_cast<uint32_t>(sps.log2MaxFrameNumMinus4 + 4), s.frameNum);
  if (!sps.frameMbsOnly) {
    w.Flag(s.field);
    if (s.field) w.Flag(s.bottom);
  }
  if (s.nalType == 5) w.UE(s.idrPicId);
  const bool bottomDeltas = pps.picOrderPresent && !s.field;
  if (sps.pocType == 0) {
    w.U(static_cast<uint32_t>(sps.log2MaxPocLsbMinus4 + 4), s.pocLsb);
    if (bottomDeltas) w.SE(s.deltaBottom);
  } else if (sps.pocType == 1 && !sps.deltaPocAlwaysZero) {
    w.SE(s.delta0);
    if (bottomDeltas) w.SE(s.delta1);
  }
  if (pps.redundantPicCnt) w.UE(s.redundantPicCnt);
  const uint64_t type = s.sliceType % 5;
  if (type == 1) w.Flag(true);
  if (type == 0 || type == 1 || type == 3) {
    w.Flag(s.overrideRefs);
    if (s.overrideRefs) {
      w.UE(3);
      if (type == 1) w.UE(1);
    }
  }
  Bytes rbsp = w.Rbsp();
  rbsp.resize(std::max(rbsp.size(), s.padTo), 0x5A);
  return NalUnit(s.refIdc, s.nalType, rbsp);
}

}  // namespace test_h264
