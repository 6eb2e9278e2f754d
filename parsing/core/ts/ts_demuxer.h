// Takes an MPEG-2 transport stream apart: a file or blocks in stream order
// in (188-, 192- or 204-byte packets), cut into packets for the transport
// stream's graph; the program tables and each elementary PID's PES
// payload, with its packet position, time stamp and the kind detected,
// out to a listener. New streams are detected from their first payloads,
// which then reach the typed stream too.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "parsing/core/ps/pes_listener.h"
#include "parsing/core/ps/ps_pes_stream_sl.h"
#include "parsing/core/ts/ts_transport_stream.h"

namespace SPL_TS {

// Recognises a transport stream in a block: more than five packet headers
// in a row at one of the packet distances 188, 192 or 204.
class TSStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  static constexpr uint32_t kPacketsRequired = 6;
  // With wholeStream set the block is all there is: a shorter run that
  // reaches its end is accepted too.
  bool Detect(const uint8_t* data, uint32_t size, bool wholeStream = false);

  uint32_t packetSize = 0;
  // Offset in the block of the first sync byte of the detected run.
  uint32_t firstSync = 0;
};

struct TSPayload : SPL_PS::PesPayload {
  uint16_t pid = 0;
  uint16_t programNumber = 0;
  uint8_t streamType = 0;
  // What detection found in the PID's stream.
  SPL::E_StreamType kind = SPL::ST_Unknown;
  // Packets of this PID were lost just before these bytes.
  bool discontinuity = false;
  // Composition time of an SL packet in 100 ns; INT64_MAX when it had
  // none, and for plain PES payload.
  int64_t cts = INT64_MAX;
};

class TSPayloadListener {
 public:
  virtual ~TSPayloadListener() = default;
  virtual void OnPAT(const TSTablePAT&) {}
  virtual void OnPMT(const TSTablePMT&) {}
  // The data is valid during the call only.
  virtual void OnPayload(const TSPayload& payload) = 0;
};

class TSDemuxer : private SPL::StreamStateListener {
 public:
  // Input bytes searched for a packet run before they are given up.
  static constexpr uint32_t kProbeLimit = 64u << 10;
  // Stream bytes after the first payload kept for detection by which
  // detection is finished with what was found.
  static constexpr uint32_t kDetectionLimit = 4u << 20;
  // Stream bytes between two detection probes.
  static constexpr uint32_t kDetectionInterval = 64u << 10;

  explicit TSDemuxer(TSPayloadListener* listener);
  ~TSDemuxer() override;
  TSDemuxer(const TSDemuxer&) = delete;
  TSDemuxer& operator=(const TSDemuxer&) = delete;

  void Push(const uint8_t* data, uint32_t size);
  // End of the stream: the last packets are handled, detection ends, and
  // then the typed streams report the units they still hold back.
  void Finish();
  bool DemuxFile(const std::string& path, uint32_t blockSize);

  uint32_t GetPacketSize() const { return packetSize_; }
  uint64_t GetContinuityErrors() const { return transport_.GetContinuityErrors(); }
  uint64_t GetDuplicates() const { return transport_.GetDuplicates(); }
  uint64_t GetResyncs() const { return resyncs_; }
  const TSTablePAT& GetPAT() const { return transport_.GetPAT(); }
  const std::map<uint16_t, TSTablePMT>& GetPMTs() const { return transport_.GetPMTs(); }
  const TSTransportStream& GetTransportStream() const { return transport_; }

 private:
  // A node this demuxer listens to, as it was registered: the program
  // stream of a PID, or a typed stream (and then whether it is an SL
  // stream), so that a notification needs no run-time type look-up.
  struct Watched {
    TSStreamPIDBase* owner = nullptr;
    SPL_PS::PSProgramStream* program = nullptr;
    SPL_PS::PSPESStream* stream = nullptr;
    const SPL_PS::PSPESStreamSL* sl = nullptr;
  };

  void OnStateChanged(SPL::StreamStateHelper* helper) override;
  void WatchProgram(TSStreamPIDBase& owner);
  void WatchStream(TSStreamPIDBase& owner, SPL_PS::PSPESStream& stream);
  void OnPayloadPublished(const Watched& watched);
  void Drain(bool final);
  bool Probe(bool final);
  // Offset of the next sync byte with another one a packet later (or, at
  // the end, a whole packet behind it), or npos.
  size_t FindSync(size_t from, bool final) const;
  void HandlePacket(uint64_t position, const uint8_t* packet);
  // Ends detection when its streams are found or it has run long enough.
  void ScheduleDetection(uint64_t position);

  TSPayloadListener* listener_;
  TSTransportStreamParserConsumer consumer_;
  TSTransportStream transport_;
  // Each program stream and typed stream listened to.
  std::map<const SPL::StreamStateHelper*, Watched> watched_;
  std::vector<uint8_t> window_;
  uint64_t windowPosition_ = 0;
  size_t resume_ = 0;
  uint32_t packetSize_ = 0;
  bool inSync_ = false;
  uint64_t resyncs_ = 0;
  bool detecting_ = false;
  uint64_t detectionStart_ = 0;
  uint64_t lastDetectionProbe_ = 0;
};

}  // namespace SPL_TS
