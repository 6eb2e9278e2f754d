// Takes an MPEG-2 transport stream apart: a file or blocks in stream order
// in (188-, 192- or 204-byte packets), the program tables and each
// elementary PID's PES payload, with its packet position and time stamp,
// out to a listener. Continuity is checked per PID: duplicates are dropped,
// gaps are counted and flagged on the payload that follows them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "parsing/core/ps/pes_listener.h"
#include "parsing/core/ps/ps_headers.h"
#include "parsing/core/ts/ts_headers.h"

namespace SPL_TS {

// Recognises a transport stream in a block: more than five packet headers
// in a row at one of the packet distances 188, 192 or 204.
class TSStreamDescriptor {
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
  // Packets of this PID were lost just before these bytes.
  bool discontinuity = false;
};

class TSPayloadListener {
 public:
  virtual ~TSPayloadListener() = default;
  virtual void OnPAT(const TSTablePAT&) {}
  virtual void OnPMT(const TSTablePMT&) {}
  // The data is valid during the call only.
  virtual void OnPayload(const TSPayload& payload) = 0;
};

// Is a PMT stream type (with its ES_info descriptor codes) one whose PES
// payload is handed out?
bool IsSupportedStreamType(uint8_t streamType, const TSTablePMTDescriptors& descriptors);

class TSDemuxer {
 public:
  // Input bytes searched for a packet run before they are given up.
  static constexpr uint32_t kProbeLimit = 64u << 10;

  explicit TSDemuxer(TSPayloadListener* listener);
  ~TSDemuxer();
  TSDemuxer(const TSDemuxer&) = delete;
  TSDemuxer& operator=(const TSDemuxer&) = delete;

  void Push(const uint8_t* data, uint32_t size);
  // End of the stream: the last packets are handled.
  void Finish();
  bool DemuxFile(const std::string& path, uint32_t blockSize);

  uint32_t GetPacketSize() const { return packetSize_; }
  uint64_t GetContinuityErrors() const { return continuityErrors_; }
  uint64_t GetDuplicates() const { return duplicates_; }
  uint64_t GetResyncs() const { return resyncs_; }
  const TSTablePAT& GetPAT() const { return pat_; }
  const std::map<uint16_t, TSTablePMT>& GetPMTs() const { return pmts_; }

 private:
  class PesAssembler;
  struct SectionPID {
    TSTable section;
    bool isPAT = false;
  };
  enum class Continuity { New, InOrder, Duplicate, Discontinuity };

  void Drain(bool final);
  bool Probe(bool final);
  // Offset of the next sync byte with another one a packet later (or, at
  // the end, a whole packet behind it), or npos.
  size_t FindSync(size_t from, bool final) const;
  void HandlePacket(uint64_t position, const uint8_t* packet);
  Continuity CheckContinuity(const TSPacketHdr& header);
  void HandleSections(SectionPID& state, const uint8_t* payload, uint32_t size, bool unitStart,
                      bool discontinuity, uint16_t pid);
  void OnSection(SectionPID& state, uint16_t pid);
  void OnPAT(const TSTablePAT& pat);
  void OnPMT(const TSTablePMT& pmt);

  TSPayloadListener* listener_;
  std::vector<uint8_t> window_;
  uint64_t windowPosition_ = 0;
  size_t resume_ = 0;
  uint32_t packetSize_ = 0;
  bool inSync_ = false;
  TSPacketHdr header_;
  std::map<uint16_t, uint8_t> continuity_;
  std::map<uint16_t, SectionPID> sectionPids_;
  std::map<uint16_t, std::unique_ptr<PesAssembler>> pesPids_;
  TSTablePAT pat_;
  std::map<uint16_t, TSTablePMT> pmts_;
  uint64_t continuityErrors_ = 0;
  uint64_t duplicates_ = 0;
  uint64_t resyncs_ = 0;
};

}  // namespace SPL_TS
