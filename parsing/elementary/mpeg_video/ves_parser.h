// Start-code scanner, header consumer and codec stream of MPEG-1/2 video.
#pragma once

#include <cstdint>

#include "parsing/core/codec_stream.h"
#include "parsing/core/parser.h"
#include "parsing/core/parser_processor.h"
#include "parsing/elementary/mpeg_video/ves_headers.h"

namespace SPL_VES {

class VESParser : public SPL::BaseParserSimple {
 public:
  VESParser() : BaseParserSimple(1, 10) {}
  bool IsHeaderStart(const uint8_t* p) const override;
  // The next 00 00 01, found by the shared vector scan.
  const uint8_t* NextCandidate(const uint8_t* begin, const uint8_t* limit) const override;

  // The next 00 00 01 from the position, scanning while more than 3 bytes
  // remain; the position then stands 4 bytes past it. With none, the
  // position moves to 4 bytes before the end and *mayContinue is set
  // unless the block ends in 00 00 01 or a zero byte (a start code may be
  // split there).
  const uint8_t* FindStartCode(bool* mayContinue);
};

class VESParserConsumer : public SPL::BaseParserConsumer {
 public:
  // Picture header, picture coding extension, sequence header, sequence
  // extension and GOP (strict), in that order; the first that parses.
  SPL::BaseEvent* OnHeader(uint64_t position, const uint8_t* data, uint32_t size) override;

 private:
  template <typename Hdr>
  SPL::BaseEvent* Fill(SPL::BaseEventParser<Hdr>& event, const Hdr& header, uint64_t position,
                       const uint8_t* data, uint32_t size);

  VESSeqHdr seqHdr_;
  VESSeqExt seqExt_;
  VESGop gop_;
  VESPictureHdr pictureHdr_;
  VESPictureCodingExt pictureCodingExt_;
  SPL::BaseEventParser<VESSeqHdr> seqHdrEvent_;
  SPL::BaseEventParser<VESSeqExt> seqExtEvent_;
  SPL::BaseEventParser<VESGop> gopEvent_;
  SPL::BaseEventParser<VESPictureHdr> pictureHdrEvent_;
  SPL::BaseEventParser<VESPictureCodingExt> pictureCodingExtEvent_;
};

enum E_VESStreamState : uint32_t {
  SeqHdr = 0,
  SeqExt = 1,
  Gop = 2,
  PictureHdr = 3,
  PictureCodingExt = 4,
};

// Reports each header; units are not cut here, so every claim is one byte.
class VESStream : public SPL::CodecStream<E_VESStreamState> {
 public:
  using CodecStream::CodecStream;
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
};

using VESParserProcessor = SPL::ParserProcessor<VESParser, VESParserConsumer, VESStream>;
// The scanner of the block-by-block processor: a header is parsed once
// kHeadBytes of it or the next start code are there (the longest, a
// sequence header with both quantiser matrices, is 140 bytes), so its
// output does not depend on where the blocks end; at the end of the stream
// a start code needs its code byte.
constexpr uint32_t kHeadBytes = 140;
using VESBufferedParser = SPL::WholeHeaderParser<VESParser, kHeadBytes, 3>;
using VESParserProcessorInPlace = SPL::ParserProcessorInPlace<VESBufferedParser, VESParserConsumer, VESStream>;

}  // namespace SPL_VES
