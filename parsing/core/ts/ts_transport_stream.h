// The stream-graph node of an MPEG-2 transport stream: takes one packet
// event at a time, checks continuity per PID, feeds the PSI sections to
// its table supervisor, creates one PID stream for every elementary PID of
// a supported stream type and hands each payload to it.
#pragma once

#include <cstdint>
#include <map>

#include "parsing/core/codec_stream.h"
#include "parsing/core/parser.h"
#include "parsing/core/stream.h"
#include "parsing/core/ts/ts_headers.h"
#include "parsing/core/ts/ts_pid_stream.h"
#include "parsing/core/ts/ts_supervisor.h"

namespace SPL_TS {

// Every sync byte is a candidate; a hit needs lookAhead bytes behind it.
class TSTransportStreamParser : public SPL::BaseParserSimple {
 public:
  static constexpr uint32_t kLookAhead = 204;

  explicit TSTransportStreamParser(uint32_t lookAhead = kLookAhead) : BaseParserSimple(1, lookAhead) {}
  bool IsHeaderStart(const uint8_t* p) const override { return TSPacketHdr::IsSync(p[0]); }
};

// The packet event {position, packet, size, header}, or null.
using TSTransportStreamParserConsumer = SPL::HeaderConsumer<TSPacketHdr>;

enum E_TransportStreamState : uint32_t {
  PacketArrived = 0,  // current: the packet event
  PIDStreamAdded = 4,  // GetCurrentPIDStream(): the new stream
  PATAccepted = 5,    // current: an event holding the PAT
  PMTAccepted = 6,    // current: an event holding the PMT
};

class TSTransportStream : public SPL::BaseStream,
                          public SPL::BaseEventConsumer,
                          public SPL::StreamState<E_TransportStreamState>,
                          public TSTableSupervisor {
 public:
  enum class Continuity { New, InOrder, Duplicate, Discontinuity };

  ~TSTransportStream() override;

  void RemoveChild(SPL::BaseRelation* child) override;
  // Packet events (their data the whole packet); any other is refused.
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
  bool OnData(uint64_t, const uint8_t*, uint32_t, SPL::DataClaim*, uint8_t) override { return true; }
  void Reset() override;
  void FreeBuffers() override;

  // False before any PID stream, and with final 0 while a program's PMT or
  // the detection of a stream that holds up the others is still to come;
  // else whether anything was detected.
  virtual bool FinishDetection(uint8_t final);
  virtual void ReleaseStreams();
  // Some PID stream keeps payloads for detection.
  bool IsDetecting() const;
  // Some PID stream keeps payloads for detection within its window (not
  // looked for past it).
  bool IsDetectingInWindow() const;
  // After the last packets: the typed streams of every PID report the
  // units they still hold back.
  void FinishStreams();

  virtual void AddPIDStream(TSStreamPIDBase* stream);
  // The stream for an elementary PID that a stored PMT lists with a
  // supported stream type, added to the graph; null otherwise.
  TSStreamPIDBase* CreatePIDStream(uint16_t pid);
  virtual TSStreamPIDBase* NewPIDStream(uint16_t pid, uint16_t program, uint8_t streamType,
                                        uint32_t requestedType);
  virtual bool IsSupportedStreamType(uint8_t streamType, const TSTablePMTDescriptors& descriptors) const;

  TSStreamPIDBase* FindPIDStream(uint16_t pid) const;
  TSStreamPIDBase* GetCurrentPIDStream() const { return current_; }
  const std::map<uint16_t, TSStreamPIDBase*>& GetPIDStreams() const { return pidStreams_; }
  uint64_t GetContinuityErrors() const { return continuityErrors_; }
  uint64_t GetDuplicates() const { return duplicates_; }

 protected:
  virtual bool OnPacket(SPL::BaseEvent* event, SPL::DataClaim* claim);
  void OnPAT(const TSTablePAT& pat) override;
  void OnPMT(const TSTablePMT& pmt) override;

 private:
  Continuity CheckContinuity(const TSPacketHdr& header);
  // Every program of the PAT has its PMT, and every supported stream of
  // it a PID stream (or a reason to have none).
  bool AllProgramsMapped() const;

  std::map<uint16_t, TSStreamPIDBase*> pidStreams_;
  // The graph node of each PID stream, so a child is found without
  // calling into it while it is being destroyed.
  std::map<const SPL::BaseRelation*, uint16_t> pidOfChild_;
  std::map<uint16_t, uint8_t> continuity_;
  TSStreamPIDBase* current_ = nullptr;
  SPL::BaseEventParser<TSTablePAT> patEvent_;
  SPL::BaseEventParser<TSTablePMT> pmtEvent_;
  uint64_t continuityErrors_ = 0;
  uint64_t duplicates_ = 0;
};

}  // namespace SPL_TS
