// Consumer, codec stream and detector of VC-1 advanced-profile streams;
// start codes are found with the MPEG video scanner.
#pragma once

#include <cstdint>

#include "parsing/core/codec_stream.h"
#include "parsing/core/parser.h"
#include "parsing/core/parser_processor.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/mpeg_video/ves_parser.h"
#include "parsing/elementary/vc1/vc1_headers.h"

namespace SPL_VC1 {

// Once a sequence header is held: a frame header, else an entry point;
// otherwise (or when neither parses) a sequence header, which replaces the
// held one.
class VC1ParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnHeader(uint64_t position, const uint8_t* data, uint32_t size) override;
  const VC1HdrSequenceLayer& GetSequenceLayer() const { return sequence_; }

 private:
  template <typename Hdr>
  static SPL::BaseEvent* Fill(SPL::BaseEventParser<Hdr>& event, const Hdr& header, uint64_t position,
                              const uint8_t* data, uint32_t size);

  VC1HdrSequenceLayer sequence_;
  VC1HdrSequenceLayer candidate_;
  VC1HdrEntryPoint entryPoint_;
  VC1HdrPictureLayer picture_;
  SPL::BaseEventParser<VC1HdrSequenceLayer> sequenceEvent_;
  SPL::BaseEventParser<VC1HdrEntryPoint> entryPointEvent_;
  SPL::BaseEventParser<VC1HdrPictureLayer> pictureEvent_;
};

enum E_VC1StreamState : uint32_t { EntryPoint = 0, PictureLayer = 1, SequenceLayer = 2 };

// Reports each header; every claim is one byte.
class VC1Stream : public SPL::CodecStream<E_VC1StreamState> {
 public:
  using CodecStream::CodecStream;
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
  virtual bool OnVC1HdrEntryPoint(SPL::BaseEvent* event, SPL::DataClaim* claim);
  virtual bool OnVC1HdrPictureLayer(SPL::BaseEvent* event, SPL::DataClaim* claim);
  virtual bool OnVC1HdrSequenceLayer(SPL::BaseEvent* event, SPL::DataClaim* claim);
};

using VC1ParserProcessor = SPL::ParserProcessor<SPL_VES::VESParser, VC1ParserConsumer, VC1Stream>;

// The scanner of the block-by-block processor: a header is parsed once
// kHeadBytes of it or the next start code are there (the longest sequence
// header, with 31 leaky buckets, is under 160 bytes), so its output does
// not depend on where the blocks end; at the end of the stream a start
// code needs its code byte.
constexpr uint32_t kHeadBytes = 256;
using VC1BufferedParser = SPL::WholeHeaderParser<SPL_VES::VESParser, kHeadBytes, 3>;
using VC1ParserProcessorInPlace = SPL::ParserProcessorInPlace<VC1BufferedParser, VC1ParserConsumer, VC1Stream>;

// A sequence header, an entry point and a frame header, in that order. The
// sequence header and entry point bytes are kept as codec header.
class VC1StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  bool Detect(const uint8_t* data, uint32_t size);

  const VC1HdrSequenceLayer& GetSequenceLayer() const { return sequence_; }
  const VC1HdrEntryPoint& GetEntryPoint() const { return entryPoint_; }
  const VC1HdrPictureLayer& GetPictureLayer() const { return picture_; }
  const uint8_t* GetResumePointer() const { return resume_; }

 private:
  VC1HdrSequenceLayer sequence_;
  VC1HdrEntryPoint entryPoint_;
  VC1HdrPictureLayer picture_;
  const uint8_t* resume_ = nullptr;
};

}  // namespace SPL_VC1
