// Joins stream detection to a container's elementary stream: the detecting
// stream takes the packets of a new stream identity like any elementary
// stream, pushes each payload it publishes into the probes, and finally
// creates the typed stream for what it found.
#pragma once

#include <cstdint>

#include "parsing/core/detection/detect_streams.h"
#include "parsing/core/parser_processor.h"
#include "parsing/elementary/aac/aac_parser.h"
#include "parsing/elementary/mpeg_audio/aes_parser.h"
#include "parsing/elementary/mpeg_video/ves_parser.h"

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

  // Finishes detection with what was found and hands the typed stream to
  // the program stream; a stream that was found and gets no typed stream,
  // or was not found at all, is ignored from then on. 0 when nothing was
  // found.
  uint32_t CreateDetectedStream() {
    Finish(1);
    const StreamKey& key = *this->GetKey();
    switch (GetDetectedType()) {
      case ST_MPEGVideo:
        Add(new BaseStreamTemplate<SPL_VES::VESParserProcessorInPlace, ES>(
            key, new SPL_VES::VESStreamDetector(GetVideoDetector())));
        break;
      case ST_MPEGAudio:
        Add(new BaseStreamTemplate<SPL_AES::AESParserProcessorInPlace, ES>(
            key, new SPL_AES::AESStreamDescriptor(GetMpegAudioDetector())));
        break;
      case ST_AAC_ADTS:
        Add(new BaseStreamTemplate<SPL_AAC::AACParserProcessorInPlace, ES>(
            key, new SPL_AAC::AACStreamDescriptor(GetAacDetector())));
        break;
      case ST_PassThrough:
        Add(new ES(key, nullptr));
        break;
      case ST_Unknown:
        program_->IgnoreStream(key);
        return 0;
      default:
        program_->IgnoreStream(key);
        break;
    }
    return 1;
  }

 private:
  void PushPayload(uint8_t unitStart) {
    const BaseEvent& payload = this->GetPayloadEvent();
    Push(payload.GetData(), payload.GetSize(), unitStart);
  }
  void Add(ES* stream) {
    stream->SetStreamType(GetDetectedType());
    program_->AddElementaryStream(stream);
  }

  ProgramStream* program_;
};

}  // namespace SPL
