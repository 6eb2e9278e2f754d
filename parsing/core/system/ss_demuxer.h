// The internal driver of MPEG-1 system streams: the program stream's
// scanner, the system-stream consumer and a system stream, fed in blocks.
#pragma once

#include "parsing/core/system/packet_demuxer.h"
#include "parsing/core/system/ss_system_stream.h"

namespace SPL_SS {

class SSDemuxer : public SPL::PacketDemuxer<SPL_PS::PSProgramStreamParser, SSParserConsumer, SSSystemStream> {
 public:
  static constexpr uint32_t kFlushLookAhead = 3;

  // Positions are tested only where a whole packet header is in the block;
  // at the end of the stream every position that can hold a start code.
  explicit SSDemuxer(SPL_PS::PesPayloadListener* listener)
      : PacketDemuxer(listener, SSHdrPacket::kMaxHeaderBytes, kFlushLookAhead, kStartKeptBack) {}
};

}  // namespace SPL_SS
