// The stream-graph node of one MPEG-2 program stream: takes the pack and
// PES events of the program-stream scanner, keeps one elementary-stream
// node per PES stream, creates a detecting stream for every stream id it
// has not met before, and hands each packet and each continuation block to
// the right elementary stream.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "parsing/core/detection/base_detect.h"
#include "parsing/core/parser.h"
#include "parsing/core/ps/ps_pes_stream.h"
#include "parsing/core/relation.h"
#include "parsing/core/stream.h"

namespace SPL {
template <typename ProgramStream, typename ES>
class CommonStreamDetector;
}  // namespace SPL

namespace SPL_PS {

enum E_ProgramStreamState : uint32_t {
  PesPacketArrived = 0,   // current: the PES event
  PackHeaderArrived = 1,  // current: the pack-header event
  StreamAdded = 3,        // GetCurrentStream(): the new stream
  CurrentChanged = 4,
};

class PSProgramStream;
using PSDetector = SPL::CommonStreamDetector<PSProgramStream, PSPESStream>;

class PSProgramStream : public SPL::BaseRelation,
                        public SPL::BaseEventConsumer,
                        public SPL::StreamState<E_ProgramStreamState>,
                        public SPL::BaseDetect<PSDetector, PSPESStream> {
 public:
  static constexpr E_ProgramStreamState kStreamAdded = StreamAdded;

  PSProgramStream();
  ~PSProgramStream() override;

  void RemoveChild(SPL::BaseRelation* child) override;
  // Pack headers and PES packets; any other event is refused.
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
  // Continuation bytes of the current packet, for the current stream.
  bool OnData(uint64_t position, const uint8_t* data, uint32_t size, SPL::DataClaim* claim,
              uint8_t unitStart) override;
  void Reset() override;
  virtual void FreeBuffers();

  // Hands target a fresh typed stream for every stream here that has a
  // descriptor: the codec kinds with their parser processors, LPCM,
  // sub-picture and AES3 as plain streams, null for other descriptors.
  // The new streams have the keys and kinds of these, but no descriptor
  // and no state.
  virtual void CreateTypedStreams(PSProgramStream& target) const;
  // Links a typed stream, enters it under its key and makes it current; a
  // null stream is ignored.
  virtual void AddElementaryStream(PSPESStream* stream);
  // Packets of this key are measured and skipped from now on (a stream
  // that was detected without a typed stream, or never detected).
  void IgnoreStream(const SPL::StreamKey& key);
  virtual uint32_t GetPID() const { return 0; }
  virtual void NormalizeKey(SPL::StreamKey& key) const;
  virtual PSPESStream* FindStream(const SPL::StreamKey& key) const;
  virtual PSDetector* CreateDetector(const SPL::StreamKey& key);
  virtual PSDetector* NewDetector(const SPL::StreamKey& key, uint32_t requestedType);

  // Creates the typed streams of every detector and releases the
  // detectors. A packet in progress in a detector goes on in the typed
  // stream of its key; without one, no stream is current.
  void ReleaseStreams();
  // No stream is current: the caller feeds the stream again from a packet
  // start.
  void ForgetPacketInProgress() { current_ = nullptr; }
  // Stream position of the first packet that reached the detectors now
  // pending.
  uint64_t GetDetectionStart() const { return detectionStart_; }
  void SetEndOfStream(bool endOfStream);
  // After the last packets: every typed stream reports the units it still
  // holds back.
  void FinishStreams();

  PSPESStream* GetCurrentStream() const { return current_; }
  const std::map<SPL::StreamKey, PSPESStream*>& GetStreams() const { return streams_; }

 protected:
  virtual bool OnPackHeader(SPL::BaseEvent* event);
  virtual bool OnPesPacket(SPL::BaseEvent* event, SPL::DataClaim* claim);
  // The requested detection type for a key's stream id.
  virtual uint32_t RequestedType(const SPL::StreamKey& key) const;

 private:
  PSPESStream* StreamFor(const PSPesPacket& header, uint64_t position);
  bool IsIgnored(const SPL::StreamKey& key) const;
  // Gives up the sub-stream keys that reached the detectors and got no
  // typed stream.
  void IgnoreKeysLeftUnserved();

  std::map<SPL::StreamKey, PSPESStream*> streams_;
  PSPESStream* current_ = nullptr;
  // Takes padding and the packets of ignored streams.
  PSPESStream sink_;
  std::set<SPL::StreamKey> ignored_;
  // Sub-stream keys whose packets went to a detector.
  std::set<SPL::StreamKey> keysInDetection_;
  uint64_t detectionStart_ = 0;
  bool endOfStream_ = false;
};

}  // namespace SPL_PS

// The detecting stream's definition, for every user of the detection
// operations above.
#include "parsing/core/detection/common_stream_detector.h"  // IWYU pragma: export
