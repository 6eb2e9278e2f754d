// Scanner, consumer, codec stream and detector of H.263 video.
#pragma once

#include <cstdint>

#include "parsing/core/codec_stream.h"
#include "parsing/core/parser.h"
#include "parsing/core/parser_processor.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/h263/h263_picture.h"

namespace SPL_H263 {

class H263Parser : public SPL::BaseParserSimple {
 public:
  H263Parser() : BaseParserSimple(4, 10) {}
  bool IsHeaderStart(const uint8_t* p) const override { return H263HdrPicture::IsSyncWord(p); }
};

using H263ParserConsumer = SPL::HeaderConsumer<H263HdrPicture>;

enum E_H263StreamState : uint32_t { Header = 0 };

// Reports each picture header; every claim is one byte.
class H263Stream : public SPL::CodecStream<E_H263StreamState> {
 public:
  using CodecStream::CodecStream;
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
  virtual bool OnH263HdrPicture(SPL::BaseEvent* event, SPL::DataClaim* claim);
};

using H263ParserProcessor = SPL::ParserProcessor<H263Parser, H263ParserConsumer, H263Stream>;

// The scanner of the block-by-block processor: a picture header is parsed
// once kHeadBytes of it or the next picture start are there (the longest
// header, every optional field present, is under 32 bytes), so its output
// does not depend on where the blocks end; at the end of the stream a
// header needs its five bytes.
constexpr uint32_t kHeadBytes = 64;
using H263BufferedParser = SPL::WholeHeaderParser<H263Parser, kHeadBytes, 4>;
using H263ParserProcessorInPlace = SPL::ParserProcessorInPlace<H263BufferedParser, H263ParserConsumer, H263Stream>;

// A picture header followed by one of the same source format. mode 1: the
// first header may lie anywhere in the block and a second one is required;
// other modes: the block must start with it, and a lone header suffices.
class H263StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  bool Detect(const uint8_t* data, uint32_t size, int mode);
  const H263HdrPicture& GetHeader() const { return header_; }

 private:
  H263HdrPicture header_;
};

}  // namespace SPL_H263
