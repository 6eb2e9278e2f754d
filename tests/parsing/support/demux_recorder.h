// Records what a container demultiplexer hands out: per elementary stream
// its kind, its packets (position, time stamp, payload) and its whole
// payload.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "parsing/core/ps/pes_listener.h"

namespace test_parsing {

struct RecordedPacket {
  uint64_t position = 0;
  bool hasPts = false;
  uint64_t pts = 0;
  std::vector<uint8_t> payload;
  bool operator==(const RecordedPacket&) const = default;
};

struct RecordedStream {
  SPL::E_StreamType type = SPL::ST_Unknown;
  const SPL::BaseStreamDetector* descriptor = nullptr;
  std::vector<RecordedPacket> packets;
  std::vector<uint8_t> Payload(uint32_t strip = 0) const {
    std::vector<uint8_t> all;
    for (const auto& packet : packets) {
      const auto from =
          packet.payload.begin() + std::min<long>(strip, static_cast<long>(packet.payload.size()));
      all.insert(all.end(), from, packet.payload.end());
    }
    return all;
  }
};

// The identity ffprobe gives a stream: the sub-stream id inside private
// stream 1, else 0x100 plus the stream id.
inline uint32_t ProbeId(const SPL::StreamKey& key) {
  return key.streamId == 0xBD ? key.subStreamId : 0x100u | key.streamId;
}

class DemuxRecorder : public SPL_PS::PesPayloadListener {
 public:
  void OnStreamAdded(SPL_PS::PSPESStream& stream) override {
    RecordedStream& recorded = streams[ProbeId(*stream.GetKey())];
    recorded.type = stream.GetStreamType();
    recorded.descriptor = stream.GetDescriptor();
  }
  void OnPayload(const SPL_PS::PSPESStream& stream, const SPL_PS::PesPayload& payload) override {
    RecordedStream& recorded = streams[ProbeId(*stream.GetKey())];
    if (payload.packetStart || recorded.packets.empty()) {
      recorded.packets.push_back({payload.packetPosition, payload.hasPts, payload.pts, {}});
    }
    auto& bytes = recorded.packets.back().payload;
    bytes.insert(bytes.end(), payload.data, payload.data + payload.size);
  }
  // By ffprobe identity.
  std::map<uint32_t, RecordedStream> streams;
};

}  // namespace test_parsing
