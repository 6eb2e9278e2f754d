// What the container demultiplexers hand out: the payload of each
// elementary stream, piece by piece, with the position and time stamp of
// the PES packet it belongs to.
#pragma once

#include <cstdint>

#include "parsing/core/ps/ps_pes_stream.h"
#include "parsing/core/stream.h"

namespace SPL_PS {

struct PesPayload {
  uint64_t packetPosition = 0;  // the PES packet's start code
  bool hasPts = false;
  uint64_t pts = 0;          // 33 bits, 90 kHz
  bool packetStart = false;  // the first payload bytes of the packet
  uint64_t position = 0;     // stream position of data[0]
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

class PesPayloadListener {
 public:
  virtual ~PesPayloadListener() = default;
  // A typed stream was created for a detected elementary stream; its kind
  // and descriptor say what was found. Payload of the stream follows.
  virtual void OnStreamAdded(PSPESStream& stream) = 0;
  // The data is valid during the call only.
  virtual void OnPayload(const PSPESStream& stream, const PesPayload& payload) = 0;
};

// Turns the payload notifications of elementary streams into listener
// calls; register it with each stream whose payload the listener wants.
class PesPayloadRelay : public SPL::StreamStateListener {
 public:
  explicit PesPayloadRelay(PesPayloadListener* listener) : listener_(listener) {}

  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    auto* stream = static_cast<PSPESStream*>(static_cast<SPL::StreamState<E_PESStreamState>*>(helper));
    if (stream->GetState() != PayloadPublished) {
      return;
    }
    const SPL::BaseEvent& event = stream->GetPayloadEvent();
    PesPayload payload;
    payload.packetPosition = stream->GetPacketPosition();
    payload.hasPts = stream->HasPacketPTS();
    payload.pts = stream->GetPacketPTS();
    payload.packetStart = stream->IsPayloadAtPacketStart();
    payload.position = event.GetPosition();
    payload.data = event.GetData();
    payload.size = event.GetSize();
    listener_->OnPayload(*stream, payload);
  }

 private:
  PesPayloadListener* listener_;
};

}  // namespace SPL_PS
