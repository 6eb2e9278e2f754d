// Joins stream detection to a container's elementary stream: the detecting
// stream takes the packets of a new stream identity like any elementary
// stream, pushes each payload it publishes into the probes, and finally
// creates the typed stream for what it found.
#pragma once

#include <cstdint>
#include <memory>

#include "parsing/core/detection/detect_streams.h"
#include "parsing/core/detection/typed_streams.h"
#include "parsing/core/parser_processor.h"
#include "parsing/elementary/lpcm/lpcm_stream.h"

namespace SPL {

// ProgramStream: AddElementaryStream(ES*) and IgnoreStream(const StreamKey&).
// ES: a container elementary stream (see BaseStreamTemplate).
template <typename ProgramStream, typename ES>
class CommonStreamDetector : public ES, public DetectStreams {
 public:
  CommonStreamDetector(const StreamKey& key, uint32_t requestedType, ProgramStream* program)
      : ES(key, nullptr), DetectStreams(key, requestedType), program_(program) {}

  bool OnData(uint64_t position, const uint8_t* data, uint32_t size, DataClaim* claim,
              uint8_t unitStart) override {
    if (!ES::OnData(position, data, size, claim, unitStart)) {
      return false;
    }
    PushPayload(0);
    return true;
  }
  bool OnPacket(BaseEvent* packet, DataClaim* claim) override {
    if (!ES::OnPacket(packet, claim)) {
      return false;
    }
    PushPayload(1);
    return true;
  }

  bool FinishDetection(uint8_t final) { return Finish(final); }

  // Finishes detection with what was found and hands the typed streams to
  // the program stream. Every key that reached this detector and gets no
  // typed stream (found without one, or not found at all) is ignored from
  // then on, so no packet of it comes back to detection. 0 when nothing was
  // found.
  uint32_t CreateDetectedStream() {
    Finish(1);
    const StreamKey& key = *this->GetKey();
    ownKeyServed_ = false;
    CreateSubStreams();
    const E_StreamType detected = GetDetectedType();
    std::unique_ptr<BaseStreamDetector> descriptor = CopyDetectedDescriptor();
    if (detected == ST_PassThrough || detected == ST_AAC_LATM || detected == ST_AES3) {
      // No parser runs behind these: the stream carries the payload.
      Add(new ES(key, descriptor.release()), detected);
    } else if (ES* typed = NewCodecStream<ES>(detected, key, std::move(descriptor))) {
      Add(typed, detected);
    }
    if (!ownKeyServed_) {
      program_->IgnoreStream(key);
    }
    return GetDetectedType() == ST_Unknown ? 0 : 1;
  }

 private:
  void PushPayload(uint8_t unitStart) {
    const BaseEvent& payload = this->GetPayloadEvent();
    Push(payload.GetData(), payload.GetSize(), unitStart);
  }
  void Add(ES* stream, E_StreamType type) {
    stream->SetStreamType(type);
    const StreamKey& key = *stream->GetKey();
    const StreamKey& own = *this->GetKey();
    ownKeyServed_ = ownKeyServed_ || !(key < own || own < key);
    program_->AddElementaryStream(stream);
  }
  // AC-3 and LPCM sub-streams get typed streams under their own keys; the
  // others are ignored.
  void CreateSubStreams() {
    for (const auto& [id, sub] : GetSubStreams()) {
      switch (sub->GetDetected()) {
        case DetectStreamsSub::AC3:
          Add(NewCodecStream<ES>(ST_AC3, sub->GetKey(),
                                 std::make_unique<SPL_AC3::AC3StreamDescriptor>(sub->GetAc3Detector())),
              ST_AC3);
          break;
        case DetectStreamsSub::LPCM:
          Add(new BaseStreamTemplate<SPL_LPCM::LPCMStream, ES>(
                  sub->GetKey(), new SPL_LPCM::LPCMStreamDescriptor(sub->GetLpcmDetector())),
              ST_PrivateSubStreams);
          break;
        default:
          program_->IgnoreStream(sub->GetKey());
          break;
      }
    }
  }

  ProgramStream* program_;
  bool ownKeyServed_ = false;
};

}  // namespace SPL
