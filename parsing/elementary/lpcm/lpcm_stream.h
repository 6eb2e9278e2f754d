// LPCM audio in private stream 1: the stream is its own parser processor
// and reports one header event per packet.
#pragma once

#include <cstdint>

#include "parsing/core/codec_stream.h"
#include "parsing/core/header_search.h"
#include "parsing/core/parser_processor.h"
#include "parsing/core/stream.h"
#include "parsing/elementary/lpcm/lpcm_headers.h"

namespace SPL_LPCM {

// The header has no sync to search for: every position is a candidate (the
// scanner still moves on one byte after each hit).
class LPCMParser : public SPL::EveryPositionParser {
 public:
  LPCMParser() : EveryPositionParser(0, 0) {}
};

enum E_LPCMStreamState : uint32_t { Header = 0 };

class LPCMStream : public SPL::CodecStream<E_LPCMStreamState>, public SPL::ParserProcessorBase {
 public:
  using CodecStream::CodecStream;

  // payload: a private-stream-1 payload from its sub-stream id on. The
  // header is read only at a packet start, inside the payload; true when it
  // parsed.
  bool Process(uint64_t position, const uint8_t* payload, uint32_t size, uint8_t unitStart) override;
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;

  LPCMStream& GetStream() { return *this; }
  void Reset() override {}
  void FreeBuffers() override {}
  uint32_t GetProcessedOffset() const override { return 0; }
  uint32_t GetPendingSkip() const override { return 0; }

 private:
  LPCMHdr header_;
  SPL::BaseEventParser<LPCMHdr> event_;
};

// Describes an LPCM sub-stream by the header of one of its packets.
class LPCMStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  // data: the bytes after the sub-stream id.
  bool Detect(const uint8_t* data, uint32_t size);
  const LPCMHdr& GetHeader() const { return header_; }

 private:
  LPCMHdr header_;
};

}  // namespace SPL_LPCM
