/*
 * Sorts parsed events into pack headers, which are only announced to listeners, and packets, which
 * are passed on under a key made from the stream id alone.
 */
#include "parsing/core/system/ss_system_stream.h"

namespace SPL_SS {

bool SSSystemStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  if (SPL::EventHeaderOf<SSHdrPack>(event)) {
    Notify(PackHeaderArrived, event);
    return true;
  }
  const SSHdrPacket* header = SSESStream::HeaderOf(event);
  if (!header) {
    return false;
  }
  SPL::StreamKey key;
  key.Set(0, header->streamId, 0, 0, 0);
  return OnPacketOf(key, event, claim);
}

// Leaves *type unwritten when it returns false.
bool SSSystemStream::RequestedType(const SPL::StreamKey& key, uint32_t* type) const {
  if (key.IsVideoStream()) {
    *type = SPL::ST_MPEGVideo;
    return true;
  }
  if (key.IsAudioStream()) {
    *type = SPL::ST_MPEGAudio;
    return true;
  }
  return false;
}

}  // namespace SPL_SS
