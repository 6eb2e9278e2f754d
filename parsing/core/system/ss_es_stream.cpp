/*
 * Reduces a parsed MPEG-1 packet header to the lengths and PTS that the inherited TakePacket works
 * from, so the program stream's packet handling serves system streams too.
 */
#include "parsing/core/system/ss_es_stream.h"

namespace SPL_SS {

const SSHdrPacket* SSESStream::HeaderOf(const SPL::BaseEvent* event) {
  return SPL::EventHeaderOf<SSHdrPacket>(event);
}

bool SSESStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  if (!HeaderOf(event)) {
    return true;
  }
  return OnPacket(event, claim);
}

bool SSESStream::OnPacket(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  const SSHdrPacket* header = HeaderOf(event);
  if (!header) {
    return false;
  }
  SPL_PS::PacketShape shape;
  // Counted from the start code; 0 marks a packet without a length.
  shape.packetLength = header->GetPacketLength();
  shape.headerLength = header->GetHeaderLength();
  shape.hasPts = header->hasPts != 0;
  shape.pts = header->pts;
  return TakePacket(event, claim, shape);
}

}  // namespace SPL_SS
