// MPEG-1 system stream (ISO/IEC 11172-1) pack and packet headers, and the
// consumer that turns start codes into header events. The start-code
// scanner is the program stream's.
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"
#include "parsing/core/ps/ps_headers.h"

namespace SPL_SS {

class SSHdrPack : public SPL::BaseHeaderSimple {
 public:
  static constexpr uint32_t kSyncBytes = 5;
  static constexpr uint32_t kHeaderBytes = 12;

  // 00 00 01 BA and the MPEG-1 marker '0010'; reads kSyncBytes bytes.
  static bool IsSync(const uint8_t* p);
  bool Parse(const uint8_t* data, uint32_t size);

  uint64_t scr = 0;      // 33 bits, 90 kHz
  uint32_t muxRate = 0;  // 22 bits, units of 50 bytes/s
};

class SSHdrPacket : public SPL::BaseHeaderSimple {
 public:
  static constexpr uint32_t kSyncBytes = 4;
  static constexpr uint32_t kMaxStuffing = 16;
  // Length field, stuffing, STD buffer fields, PTS and DTS.
  static constexpr uint32_t kMaxHeaderBytes = 6 + kMaxStuffing + 2 + 10;

  // 00 00 01 and a stream id in BC..FE; reads kSyncBytes bytes.
  static bool IsSync(const uint8_t* p);
  void Reset() override;
  // Reads only inside the block and, for a packet with a length, inside
  // the packet; more than kMaxStuffing stuffing bytes fail.
  bool Parse(const uint8_t* data, uint32_t size);

  // The whole packet from its start code; 0 when packetLength is 0.
  uint32_t GetPacketLength() const { return packetLength == 0 ? 0 : packetLength + 6u; }
  uint32_t GetHeaderLength() const { return headerLength; }

  uint8_t streamId = 0;
  uint16_t packetLength = 0;
  uint32_t timeStampCode = 0;
  uint64_t pts = 0;  // 33 bits, 90 kHz
  uint64_t dts = 0;
  uint8_t hasPts = 0;
  uint8_t hasDts = 0;
  uint32_t headerLength = 0;
};

// Offset of the first MPEG-1 pack header or packet start in the block, or
// -1. A pack is only recognised with all its sync bytes in the block, so
// callers that search growing data keep the last kStartKeptBack bytes back.
int32_t FindNextSystemStart(const uint8_t* data, uint32_t size);
constexpr uint32_t kStartKeptBack = SSHdrPack::kSyncBytes - 1;

// Pack headers first, then packet headers.
class SSParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnHeader(uint64_t position, const uint8_t* data, uint32_t size) override;

 private:
  SSHdrPack pack_;
  SSHdrPacket packet_;
  SPL::BaseEventParser<SSHdrPack> packEvent_;
  SPL::BaseEventParser<SSHdrPacket> packetEvent_;
};

}  // namespace SPL_SS
