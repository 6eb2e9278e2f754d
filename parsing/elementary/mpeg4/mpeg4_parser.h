// Start-code scanner, header consumer, codec stream and detector of MPEG-4
// visual elementary streams.
#pragma once

#include <cstdint>

#include "parsing/core/codec_stream.h"
#include "parsing/core/parser.h"
#include "parsing/core/parser_processor.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/mpeg4/mpeg4_headers.h"

namespace SPL_MPEG4 {

class MPEG4Parser : public SPL::BaseParserSimple {
 public:
  static constexpr uint32_t kStep = 4;
  static constexpr uint32_t kLookAhead = 16;

  explicit MPEG4Parser(uint32_t step = kStep, uint32_t lookAhead = kLookAhead)
      : BaseParserSimple(step, lookAhead) {}
  bool IsHeaderStart(const uint8_t* p) const override;
  // The next 00 00 01, found by the shared vector scan: stream detection
  // runs this scanner over every byte of a video stream it probes.
  const uint8_t* NextCandidate(const uint8_t* begin, const uint8_t* limit) const override;
  // As the base scan, but a layer header near the end of the block with no
  // start code after it is held back (the scan stops in front of it): it
  // may continue in the next block, and its parse would fail on the part
  // alone. The look-ahead covers the other headers' fields.
  const uint8_t* FindNextHeader() override;
};

// Tries user data, GOV, video object, VOL, VOP (once a VOL has parsed, with
// the latest one), visual object and visual object sequence, in that order.
class MPEG4ParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnHeader(uint64_t position, const uint8_t* data, uint32_t size) override;
  // The layer that VOPs are parsed with.
  const MPEG4HdrVidObjLayer& GetVidObjLayer() const { return vidObjLayer_; }

 private:
  template <typename Hdr>
  static SPL::BaseEvent* Fill(SPL::BaseEventParser<Hdr>& event, const Hdr& header, uint64_t position,
                              const uint8_t* data, uint32_t size);

  MPEG4HdrUD userData_;
  MPEG4HdrGOV gov_;
  MPEG4HdrVidObj vidObj_;
  MPEG4HdrVidObjLayer vidObjLayer_;
  MPEG4HdrVidObjLayer candidateLayer_;
  MPEG4HdrVidObjPlane vidObjPlane_;
  MPEG4HdrVisObjStart visObjStart_;
  MPEG4HdrVisObjSeqStart visObjSeqStart_;
  SPL::BaseEventParser<MPEG4HdrUD> userDataEvent_;
  SPL::BaseEventParser<MPEG4HdrGOV> govEvent_;
  SPL::BaseEventParser<MPEG4HdrVidObj> vidObjEvent_;
  SPL::BaseEventParser<MPEG4HdrVidObjLayer> vidObjLayerEvent_;
  SPL::BaseEventParser<MPEG4HdrVidObjPlane> vidObjPlaneEvent_;
  SPL::BaseEventParser<MPEG4HdrVisObjStart> visObjStartEvent_;
  SPL::BaseEventParser<MPEG4HdrVisObjSeqStart> visObjSeqStartEvent_;
};

enum E_MPEG4StreamState : uint32_t {
  UD = 0,
  GOV = 1,
  VidObj = 2,
  VidObjLayer = 3,
  VidObjPlane = 4,
  VisObjStart = 5,
  VisObjSeqStart = 6,
};

// Reports each header; units are not cut here, so every claim is one byte.
class MPEG4Stream : public SPL::CodecStream<E_MPEG4StreamState> {
 public:
  using CodecStream::CodecStream;
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;

  virtual bool OnMPEG4HdrUD(SPL::BaseEvent* event, SPL::DataClaim* claim);
  virtual bool OnMPEG4HdrGOV(SPL::BaseEvent* event, SPL::DataClaim* claim);
  virtual bool OnMPEG4HdrVidObj(SPL::BaseEvent* event, SPL::DataClaim* claim);
  virtual bool OnMPEG4HdrVidObjLayer(SPL::BaseEvent* event, SPL::DataClaim* claim);
  virtual bool OnMPEG4HdrVidObjPlane(SPL::BaseEvent* event, SPL::DataClaim* claim);
  virtual bool OnMPEG4HdrVisObjStart(SPL::BaseEvent* event, SPL::DataClaim* claim);
  virtual bool OnMPEG4HdrVisObjSeqStart(SPL::BaseEvent* event, SPL::DataClaim* claim);
};

using MPEG4ParserProcessor = SPL::ParserProcessor<MPEG4Parser, MPEG4ParserConsumer, MPEG4Stream>;
using MPEG4ParserProcessorInPlace = SPL::ParserProcessorInPlace<MPEG4Parser, MPEG4ParserConsumer, MPEG4Stream>;

// Decides whether a block is MPEG-4 visual: a VOL followed by an I-VOP.
// Keeps the VOL and its bytes (up to the next start code) as codec header.
class MPEG4StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  bool Detect(const uint8_t* data, uint32_t size);

  const MPEG4HdrVidObjLayer& GetVidObjLayer() const { return vidObjLayer_; }
  // Where a caller that probes again should continue.
  const uint8_t* GetResumePointer() const { return resume_; }

 private:
  MPEG4HdrVidObjLayer vidObjLayer_;
  const uint8_t* resume_ = nullptr;
};

}  // namespace SPL_MPEG4
