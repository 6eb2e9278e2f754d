// MPEG-2 program stream pack headers and PES packet headers, and the
// scanner and consumer that turn a block of container bytes into header
// events. PES headers are shared by every container that carries PES
// packets (program and transport streams, PES probing).
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"

namespace SPL_PS {

class PSPackHeader : public SPL::BaseHeaderSimple {
 public:
  static constexpr uint32_t kSyncBytes = 5;

  // 00 00 01 BA and the MPEG-2 marker '01'; reads kSyncBytes bytes.
  static bool IsSync(const uint8_t* p);
  // MPEG-1 packs ('0010' marker) are refused.
  bool Parse(const uint8_t* data, uint32_t size);

  uint64_t scrBase = 0;         // 33 bits, 90 kHz
  uint16_t scrExtension = 0;    // 9 bits
  uint32_t programMuxRate = 0;  // 22 bits, units of 50 bytes/s
};

constexpr uint8_t kStreamIdProgramStreamMap = 0xBC;
constexpr uint8_t kStreamIdPrivate1 = 0xBD;
constexpr uint8_t kStreamIdPadding = 0xBE;
constexpr uint8_t kStreamIdPrivate2 = 0xBF;

class PSPesPacket : public SPL::BaseHeaderSimple {
 public:
  static constexpr uint32_t kSyncBytes = 4;
  static constexpr uint32_t kFixedHeaderBytes = 9;
  // The longest header: the fixed part and 255 bytes of header data.
  static constexpr uint32_t kMaxHeaderBytes = kFixedHeaderBytes + 255;

  // 00 00 01 and a stream id in BC..FE; reads kSyncBytes bytes.
  static bool IsSync(const uint8_t* p);

  void Reset() override;
  // Every field is read only when the block holds it. A padding packet
  // parses (true) but stays invalid. With strict set, a packet without the
  // MPEG-2 header ('10' marker) is refused.
  bool Parse(const uint8_t* data, uint32_t size, uint8_t strict);

  // 6 for private stream 2 and padding, else 9 + PES_header_data_length.
  uint32_t GetHeaderLength() const;
  // The whole packet from its start code; 0 for an unbounded packet.
  uint32_t GetPacketLength() const;
  uint32_t GetPtsDtsFlags() const { return flags2 >> 6; }
  bool HasPTS() const { return GetPtsDtsFlags() >= 2; }
  bool HasDTS() const { return GetPtsDtsFlags() == 3; }
  // The 33-bit time stamps, 90 kHz.
  uint64_t GetPTS() const { return DecodeTimeStamp(ptsBytes); }
  uint64_t GetDTS() const { return DecodeTimeStamp(dtsBytes); }
  bool HasValidTimeStampMarkers() const;

  uint8_t flags1 = 0;
  uint8_t flags2 = 0;
  uint8_t headerDataLength = 0;
  uint8_t ptsBytes[5] = {};
  uint8_t dtsBytes[5] = {};
  uint8_t streamId = 0;
  uint16_t packetLength = 0;
  // First payload byte of private stream 1 and 2 packets, else 0.
  uint8_t subStreamId = 0;

 private:
  static uint64_t DecodeTimeStamp(const uint8_t* b);
  // The byte at offset of the block, when it is inside both the block and
  // the packet; else 0.
  uint8_t PayloadByteAt(const uint8_t* data, uint32_t size, uint32_t offset) const;
};

// Offset of the first PES start or MPEG-2 pack header in the block, or -1.
// A pack header is only recognised with all kSyncBytes of it in the block,
// so callers that search growing data keep the last
// kPacketStartKeptBack bytes for the next search.
int32_t FindNextPacketStart(const uint8_t* data, uint32_t size);
constexpr uint32_t kPacketStartKeptBack = PSPackHeader::kSyncBytes - 1;

// Every start code is a candidate; the consumer sorts them out.
class PSProgramStreamParser : public SPL::BaseParserSimple {
 public:
  static constexpr uint32_t kLookAhead = 34;

  explicit PSProgramStreamParser(uint32_t lookAhead = kLookAhead) : BaseParserSimple(1, lookAhead) {}
  bool IsHeaderStart(const uint8_t* p) const override { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
  // The first byte the scan has not passed, or null before any block.
  const uint8_t* GetScanEnd() const { return GetData() ? GetData() + GetPosition() : nullptr; }
};

// Pack headers and PES headers (strict); null for system headers, MPEG-1
// packs, the program stream directory and start codes inside payloads.
class PSProgramStreamParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnHeader(uint64_t position, const uint8_t* data, uint32_t size) override;

 private:
  PSPackHeader packHeader_;
  PSPesPacket pesPacket_;
  SPL::BaseEventParser<PSPackHeader> packEvent_;
  SPL::BaseEventParser<PSPesPacket> pesEvent_;
};

}  // namespace SPL_PS
