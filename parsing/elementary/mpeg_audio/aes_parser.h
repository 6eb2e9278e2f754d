// Scanner, consumer, codec stream and detector of MPEG audio.
#pragma once

#include <cstdint>

#include "parsing/core/codec_stream.h"
#include "parsing/core/parser_processor.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/mpeg_audio/aes_headers.h"

namespace SPL_AES {

class AESParser : public SPL::BaseParserSimple {
 public:
  AESParser() : BaseParserSimple(2, 6) {}
  bool IsHeaderStart(const uint8_t* p) const override { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }
  const uint8_t* NextCandidate(const uint8_t* begin, const uint8_t* limit) const override {
    return SPL::NextByteOf(0xFF, begin, limit);
  }
};

using AESParserConsumer = SPL::HeaderConsumer<AESHdr>;

enum E_AESStreamState : uint32_t { Header = 0 };

// Reports each frame header and claims the frame. A stream may begin
// inside a frame, whose bytes may hold false syncs: headers are reported
// from the first one that the next frame follows back to back. Where the
// block ends before the next frame's header, the stream claims nothing and
// asks (in the claim's expected bytes) for the bytes that decide, so that
// a processor that keeps its input scans the header again with them.
class AESStream : public SPL::CodecStream<E_AESStreamState> {
 public:
  using CodecStream::CodecStream;
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
  void Reset() override { inStep_ = false; }

 private:
  bool inStep_ = false;
};

using AESParserProcessor = SPL::ParserProcessor<AESParser, AESParserConsumer, AESStream>;
using AESParserProcessorInPlace = SPL::ParserProcessorInPlace<AESParser, AESParserConsumer, AESStream>;

// Recognises MPEG audio by a run of frames that follow one another and agree.
class AESStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  // mode 0: the block must start with a frame, gaps are searched over;
  // mode 1: frames may start later but must follow back to back.
  bool Detect(const uint8_t* data, uint32_t size, int mode);

  const AESHdr& GetHeader() const { return header_; }
  // Where a later probe should start again (null: none).
  const uint8_t* GetResumePointer() const { return resume_; }
  // After a failed Detect in mode 1: the block ended before the frames from
  // the header at the resume pointer were decided, so more bytes may.
  bool IsUndecided() const { return undecided_; }

 private:
  bool Accept(bool accepted);

  AESHdr header_;
  const uint8_t* resume_ = nullptr;
  bool undecided_ = false;
};

}  // namespace SPL_AES
