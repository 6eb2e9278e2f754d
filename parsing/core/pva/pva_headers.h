// PVA packets: "AV", an 8-byte header and, for video with the PTS flag, a
// 32-bit PTS; audio payloads carry MPEG audio in PES packets.
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"

namespace SPL_PVA {

constexpr uint32_t kVideoStreamId = 1;
constexpr uint32_t kAudioStreamId = 2;

class PVAHdr : public SPL::BaseHeaderSimple {
 public:
  static constexpr uint32_t kHeaderBytes = 8;
  static constexpr uint32_t kPtsBytes = 4;

  void Reset() override;
  // A video packet with the PTS flag whose length cannot hold the PTS
  // fails, so the payload size never wraps.
  bool Parse(const uint8_t* data, uint32_t size);

  uint32_t streamId = 0;
  uint8_t counter = 0;
  uint16_t length = 0;
  uint64_t pts = 0;  // 32 bits, 90 kHz; 0 when absent
  uint8_t ptsFlag = 0;
  uint8_t preBytes = 0;
  uint8_t postBytes = 0;
  uint32_t payloadLength = 0;
  uint32_t headerLength = 0;
  uint32_t packetLength = 0;  // always 8 + length
};

// 90 kHz ticks to 100 ns units.
inline int64_t PtsToTime(uint64_t pts) { return static_cast<int64_t>(pts / 9 * 1000); }

class PVAParser : public SPL::BaseParserSimple {
 public:
  static constexpr uint32_t kStep = 4;
  static constexpr uint32_t kLookAhead = 48;

  explicit PVAParser(uint32_t lookAhead = kLookAhead, uint32_t step = kStep) : BaseParserSimple(step, lookAhead) {}
  bool IsHeaderStart(const uint8_t* p) const override { return p[0] == 'A' && p[1] == 'V'; }
  // The first byte the scan has not passed, or null before any block.
  const uint8_t* GetScanEnd() const { return GetData() ? GetData() + GetPosition() : nullptr; }
};

class PVAParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnHeader(uint64_t position, const uint8_t* data, uint32_t size) override;

 private:
  PVAHdr header_;
  SPL::BaseEventParser<PVAHdr> event_;
};

}  // namespace SPL_PVA
