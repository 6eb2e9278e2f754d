// Scanner, consumer, codec stream and detector of AC-3.
#pragma once

#include <cstdint>

#include "parsing/core/codec_stream.h"
#include "parsing/core/parser_processor.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/ac3/ac3_headers.h"

namespace SPL_AC3 {

// Finds the sync word in either byte order; only 0x0B 0x77 parses.
class AC3Parser : public SPL::BaseParserSimple {
 public:
  AC3Parser() : BaseParserSimple(4, 10) {}
  bool IsHeaderStart(const uint8_t* p) const override {
    return (p[0] == 0x0B && p[1] == 0x77) || (p[0] == 0x77 && p[1] == 0x0B);
  }
  const uint8_t* NextCandidate(const uint8_t* begin, const uint8_t* limit) const override {
    return SPL::NextByteOf(0x0B, 0x77, begin, limit);
  }
};

using AC3ParserConsumer = SPL::HeaderConsumer<AC3Hdr>;

enum E_AC3StreamState : uint32_t { Header = 0 };

// Reports each sync frame header and claims the frame.
class AC3Stream : public SPL::CodecStream<E_AC3StreamState> {
 public:
  using CodecStream::CodecStream;
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
};

using AC3ParserProcessor = SPL::ParserProcessor<AC3Parser, AC3ParserConsumer, AC3Stream>;
using AC3ParserProcessorInPlace = SPL::ParserProcessorInPlace<AC3Parser, AC3ParserConsumer, AC3Stream>;

// Recognises AC-3 by a run of sync frames that follow one another and agree.
class AC3StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  // The first frame may start anywhere in the block. strict: every frame
  // must follow the one before back to back and agree with it.
  bool Detect(const uint8_t* data, uint32_t size, bool strict);

  const AC3Hdr& GetHeader() const { return header_; }
  // Where a later probe should start again: the block start, or its last
  // 100 bytes for a longer block; after a success, the first frame.
  const uint8_t* GetResumePointer() const { return resume_; }

 private:
  bool Accept(const uint8_t* first);

  AC3Hdr header_;
  const uint8_t* resume_ = nullptr;
};

}  // namespace SPL_AC3
