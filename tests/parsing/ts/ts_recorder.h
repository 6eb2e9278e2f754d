// Records what the transport-stream demultiplexer hands out: per PID the
// payload bytes and each PES packet's position, size and time stamp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "parsing/core/ts/ts_demuxer.h"

namespace test_parsing {

struct TSRecordedPacket {
  uint64_t position = 0;
  uint32_t size = 0;
  bool hasPts = false;
  uint64_t pts = 0;
  bool operator==(const TSRecordedPacket&) const = default;
};

struct TSRecordedPID {
  uint16_t programNumber = 0;
  uint8_t streamType = 0;
  SPL::E_StreamType kind = SPL::ST_Unknown;
  std::vector<uint8_t> bytes;
  std::vector<TSRecordedPacket> packets;
  uint32_t discontinuities = 0;
  bool operator==(const TSRecordedPID&) const = default;
};

class TSRecorder : public SPL_TS::TSPayloadListener {
 public:
  void OnPAT(const SPL_TS::TSTablePAT&) override { ++pats; }
  void OnPMT(const SPL_TS::TSTablePMT& pmt) override {
    ++pmtsSeen;
    lastPMT[pmt.programNumber] = pmt;
  }
  void OnPayload(const SPL_TS::TSPayload& payload) override {
    TSRecordedPID& pid = pids[payload.pid];
    pid.programNumber = payload.programNumber;
    pid.streamType = payload.streamType;
    pid.kind = payload.kind;
    if (payload.packetStart || pid.packets.empty()) {
      pid.packets.push_back({payload.packetPosition, 0, payload.hasPts, payload.pts});
    }
    pid.packets.back().size += payload.size;
    if (payload.discontinuity) ++pid.discontinuities;
    pid.bytes.insert(pid.bytes.end(), payload.data, payload.data + payload.size);
  }

  std::map<uint16_t, TSRecordedPID> pids;
  std::map<uint16_t, SPL_TS::TSTablePMT> lastPMT;
  uint32_t pats = 0;
  uint32_t pmtsSeen = 0;
};

// Feeds the stream in blocks of blockSize bytes, or of random sizes (1 to
// 5000) for blockSize 0. inspect sees the demuxer after the end.
inline void DemuxTS(const std::vector<uint8_t>& bytes, uint32_t blockSize, uint32_t seed, TSRecorder* recorder,
                    const std::function<void(const SPL_TS::TSDemuxer&)>& inspect = {}) {
  SPL_TS::TSDemuxer demuxer(recorder);
  std::mt19937 random(seed);
  for (size_t offset = 0; offset < bytes.size();) {
    const uint32_t size = static_cast<uint32_t>(
        std::min<size_t>(blockSize ? blockSize : 1 + random() % 5000, bytes.size() - offset));
    demuxer.Push(bytes.data() + offset, size);
    offset += size;
  }
  demuxer.Finish();
  if (inspect) inspect(demuxer);
}

}  // namespace test_parsing
