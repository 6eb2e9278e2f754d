// The PVA stream node, its per-stream packet streams, the probe and the
// block driver.
#pragma once

#include <cstdint>

#include "parsing/core/ps/ps_pes_stream.h"
#include "parsing/core/pva/pva_headers.h"
#include "parsing/core/system/packet_container.h"
#include "parsing/core/system/packet_demuxer.h"

namespace SPL_PVA {

// A stream id's packets: the video PTS comes from the PVA header; audio
// payloads start with a PES header that gives the PTS and is not payload.
class PVAEStream : public SPL_PS::PSPESStream {
 public:
  PVAEStream(const SPL::StreamKey& key, SPL::BaseStreamDetector* descriptor) : PSPESStream(key, descriptor) {}

  static const PVAHdr* HeaderOf(const SPL::BaseEvent* event);
  // Packet events go to OnPacket; any other event is ignored (true).
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
  bool OnPacket(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
};

enum E_PVAStreamState : uint32_t {
  PacketArrived = 0,  // current: the packet event
  StreamAdded = 1,    // GetCurrentStream(): the new stream
  CurrentChanged = 2,
};

class PVAStream : public SPL::PacketContainer<PVAStream, PVAEStream, E_PVAStreamState> {
 public:
  static constexpr E_PVAStreamState kPacketArrived = PacketArrived;
  static constexpr E_PVAStreamState kStreamAdded = StreamAdded;
  static constexpr E_PVAStreamState kCurrentChanged = CurrentChanged;

  // Packets; any other event is refused.
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
  // Video for stream id 1, audio for 2, any kind for the others.
  bool RequestedType(const SPL::StreamKey& key, uint32_t* type) const;
  // For every stream with a descriptor, in key order, a new typed stream
  // of the same key in target, which then takes the stream without
  // detection: MPEG video and MPEG audio run their codec's parser; a
  // descriptor of another kind gives target a null stream (ignored).
  void CreateTypedStreams(PVAStream& target) const;
};

class PVAStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  static constexpr uint32_t kPacketsNeeded = 6;

  // Packets back to back from the first one that parses: six of them, the
  // first counted, or fewer when the data ends less than two packet
  // lengths after the last.
  bool Detect(const uint8_t* data, uint32_t size);
  const PVAHdr& GetHeader() const { return header_; }

 private:
  PVAHdr header_;
};

// Positions are tested only where a whole video header and an audio PES
// header are in the block; at the end of the stream wherever a header fits.
class PVADemuxer : public SPL::PacketDemuxer<PVAParser, PVAParserConsumer, PVAStream> {
 public:
  static constexpr uint32_t kWholeHeaderLookAhead = PVAHdr::kHeaderBytes + SPL_PS::PSPesPacket::kMaxHeaderBytes;
  static constexpr uint32_t kFlushLookAhead = PVAHdr::kHeaderBytes - 1;

  explicit PVADemuxer(SPL_PS::PesPayloadListener* listener)
      : PacketDemuxer(listener, kWholeHeaderLookAhead, kFlushLookAhead, kFlushLookAhead) {}
};

}  // namespace SPL_PVA
