// The elementary-stream node of one PES stream inside a container: measures
// each PES packet, takes its continuation bytes from later blocks, and
// publishes the payload to its listeners (and, in the typed streams, to the
// codec parser behind it).
#pragma once

#include <cstdint>

#include "parsing/core/parser.h"
#include "parsing/core/ps/ps_headers.h"
#include "parsing/core/stream.h"

namespace SPL_PS {

// What the stream needs of a packet header, whatever the container's
// syntax (PES, MPEG-1 system packets, PVA packets).
struct PacketShape {
  uint32_t packetLength = 0;  // from the packet's first byte; 0 when unbounded
  uint32_t headerLength = 0;  // bytes before the payload
  bool hasPts = false;
  uint64_t pts = 0;  // 90 kHz
};

enum E_PESStreamState : uint32_t {
  PESHeader = 0,        // current: the PES packet event
  PayloadPublished = 1  // current: the payload event
};

class PSPESStream : public SPL::BaseStream,
                    public SPL::BaseEventConsumer,
                    public SPL::StreamState<E_PESStreamState> {
 public:
  static constexpr uint32_t kUnbounded = 0xFFFFFFFF;

  // Takes ownership of descriptor (may be null).
  PSPESStream(const SPL::StreamKey& key, SPL::BaseStreamDetector* descriptor);

  // PES packet events go to OnPacket; any other event is ignored (true).
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
  // Continuation bytes of the current packet. Bytes before the expected
  // position were taken already: they are claimed and dropped.
  bool OnData(uint64_t position, const uint8_t* data, uint32_t size, SPL::DataClaim* claim,
              uint8_t unitStart) override;
  void Reset() override;

  // Measures and publishes a packet. A packet that lies before the
  // expected position (a block fed again) is measured but not taken, and
  // false is returned.
  virtual bool OnPacket(SPL::BaseEvent* event, SPL::DataClaim* claim);

  // The payload range last published (size 0 when the last call published
  // nothing).
  const SPL::BaseEvent& GetPayloadEvent() const { return payloadEvent_; }
  // The PES event or the payload event that the latest notification is
  // about.
  const SPL::BaseEvent* GetCurrentEvent() const { return static_cast<const SPL::BaseEvent*>(GetCurrent()); }
  static const PSPesPacket* HeaderOf(const SPL::BaseEvent* event);

  // Where the current packet started, and its time stamp.
  uint64_t GetPacketPosition() const { return packetPosition_; }
  bool HasPacketPTS() const { return packetHasPts_; }
  uint64_t GetPacketPTS() const { return packetPts_; }
  // True when the payload last published is the first of its packet.
  bool IsPayloadAtPacketStart() const { return payloadAtPacketStart_; }

  // At the end of the stream an unbounded packet takes every byte left,
  // including the ones otherwise kept back for a split start code.
  void SetEndOfStream(bool endOfStream) { endOfStream_ = endOfStream; }
  // After the last bytes of the stream: a typed stream reports the units its
  // codec processor still holds back.
  virtual void OnEndOfStream() {}
  // Continues the packet that another stream of the same key has begun (a
  // detector handing over to the typed stream it created).
  void TakePacketInProgress(const PSPESStream& from);

  uint32_t GetRemaining() const { return remaining_; }
  uint64_t GetExpectedPosition() const { return expectedPosition_; }
  // The kind that detection found for this stream (ST_Unknown when none);
  // an LPCM sub-stream is ST_PrivateSubStreams with an LPCM descriptor.
  SPL::E_StreamType GetStreamType() const { return streamType_; }
  void SetStreamType(SPL::E_StreamType type) { streamType_ = type; }

 protected:
  struct Measure {
    uint32_t taken;
    uint32_t remaining;
  };
  static PacketShape ShapeOf(const PSPesPacket& header);
  // Measures a packet of the given shape and publishes it (see OnPacket);
  // without publish, the packet and its continuation bytes are taken and
  // dropped.
  bool TakePacket(SPL::BaseEvent* event, SPL::DataClaim* claim, const PacketShape& shape,
                  bool publish = true);
  // Bytes of the packet in this block and bytes still to come.
  Measure MeasurePacket(const SPL::BaseEvent& event, uint32_t packetLength) const;
  void PublishPacket(SPL::BaseEvent* event, uint32_t taken, const PacketShape& shape);
  // Offset of the next packet start of this container in the block, or -1.
  virtual int32_t FindPacketStart(const uint8_t* data, uint32_t size) const {
    return FindNextPacketStart(data, size);
  }

 private:
  // Bytes of an unbounded packet in a block: up to the next packet start,
  // keeping back the bytes of a start that may be split; all of a block too
  // short to hold one (the end of the stream).
  Measure MeasureUnbounded(const uint8_t* data, uint32_t size, uint32_t searchFrom) const;
  void Publish(uint64_t position, const uint8_t* data, uint32_t size, uint8_t unitStart, bool packetStart);

  uint32_t remaining_ = 0;
  uint64_t expectedPosition_ = 0;
  // Header bytes of the current packet that lay beyond its first block.
  uint32_t headerOwed_ = 0;
  SPL::BaseEvent payloadEvent_;
  SPL::E_StreamType streamType_ = SPL::ST_Unknown;
  uint64_t packetPosition_ = 0;
  uint64_t packetPts_ = 0;
  bool packetHasPts_ = false;
  bool payloadAtPacketStart_ = false;
  bool firstPayloadPending_ = false;
  bool endOfStream_ = false;
  bool dropping_ = false;  // the current packet is taken without being published
};

}  // namespace SPL_PS
