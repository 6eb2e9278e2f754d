// Takes an MPEG-2 program stream apart: a file or blocks in stream order
// in, each elementary stream's payload with its packet position and time
// stamp out to a listener. New streams are detected from a prefix of the
// stream, which is then fed again from the start of detection, so every
// payload byte reaches the typed stream of its elementary stream.
#pragma once

#include <cstdint>

#include "parsing/core/ps/pes_listener.h"
#include "parsing/core/ps/ps_headers.h"
#include "parsing/core/ps/ps_program_stream.h"
#include "parsing/core/system/packet_demuxer.h"

namespace SPL_PS {

// Tests positions only where a whole PES header and the sub-stream id
// behind it are in the block.
class PSDemuxParser : public PSProgramStreamParser {
 public:
  static constexpr uint32_t kWholeHeaderLookAhead = PSPesPacket::kMaxHeaderBytes;
  // At the end of the stream every position that can hold a start code.
  static constexpr uint32_t kFlushLookAhead = 3;

  explicit PSDemuxParser(uint32_t lookAhead = kWholeHeaderLookAhead) : PSProgramStreamParser(lookAhead) {}
};

// The plain processor over the program stream; it reports how much of each
// block it has handled, so the caller offers the rest again.
using PSDemuxProcessor = SPL::PacketDemuxProcessor<PSDemuxParser, PSProgramStreamParserConsumer, PSProgramStream>;

class PSDemuxer : public SPL::PacketDemuxer<PSDemuxParser, PSProgramStreamParserConsumer, PSProgramStream> {
 public:
  explicit PSDemuxer(PesPayloadListener* listener)
      : PacketDemuxer(listener, PSDemuxParser::kWholeHeaderLookAhead, PSDemuxParser::kFlushLookAhead,
                      kPacketStartKeptBack) {}

  PSProgramStream& GetProgramStream() { return GetContainer(); }
};

}  // namespace SPL_PS
