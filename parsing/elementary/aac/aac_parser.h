// Scanner, consumer, codec stream and detector of AAC (ADTS; LOAS/LATM
// recognised by its configuration).
#pragma once

#include <cstdint>

#include "parsing/core/codec_stream.h"
#include "parsing/core/parser_processor.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/aac/aac_headers.h"

namespace SPL_AAC {

class AACParser : public SPL::BaseParserSimple {
 public:
  AACParser() : BaseParserSimple(4, 10) {}
  bool IsHeaderStart(const uint8_t* p) const override { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }
  const uint8_t* NextCandidate(const uint8_t* begin, const uint8_t* limit) const override {
    return SPL::NextByteOf(0xFF, begin, limit);
  }
};

using AACParserConsumer = SPL::HeaderConsumer<AACHdr>;

enum E_AACStreamState : uint32_t { Header = 0 };

// Reports each ADTS header and claims the frame.
class AACStream : public SPL::CodecStream<E_AACStreamState> {
 public:
  using CodecStream::CodecStream;
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
};

using AACParserProcessor = SPL::ParserProcessor<AACParser, AACParserConsumer, AACStream>;
using AACParserProcessorInPlace = SPL::ParserProcessorInPlace<AACParser, AACParserConsumer, AACStream>;

class AACStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  // ADTS. mode 0 (lax): the block starts with a frame and headers that
  // change replace the kept one; mode 1 (strict): frames may start later
  // but must follow back to back and agree.
  bool Detect(const uint8_t* data, uint32_t size, int mode);
  // LOAS/LATM: an AudioSyncStream element whose StreamMuxConfig parses.
  // Keeps the bytes up to just past the configuration as codec header.
  bool DetectLATM(const uint8_t* data, uint32_t size);

  const AACHdr& GetHeader() const { return header_; }
  const AACLATMStreamMuxConfig& GetMuxConfig() const { return muxConfig_; }
  bool IsLATM() const { return latm_ != 0; }
  // After an ADTS success, the first frame; else none.
  const uint8_t* GetResumePointer() const { return resume_; }

 private:
  bool Accept(const uint8_t* first);

  AACHdr header_;
  AACLATMStreamMuxConfig muxConfig_;
  uint8_t latm_ = 0;
  const uint8_t* resume_ = nullptr;
};

}  // namespace SPL_AAC
