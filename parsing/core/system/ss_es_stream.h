// The elementary-stream node of one stream id of an MPEG-1 system stream:
// the program stream's packet stream, measuring MPEG-1 packet headers and
// ending unbounded packets at the next MPEG-1 pack or packet start.
#pragma once

#include <cstdint>

#include "parsing/core/ps/ps_pes_stream.h"
#include "parsing/core/system/ss_headers.h"

namespace SPL_SS {

using E_ESStreamState = SPL_PS::E_PESStreamState;

class SSESStream : public SPL_PS::PSPESStream {
 public:
  // Takes ownership of descriptor (may be null).
  SSESStream(const SPL::StreamKey& key, SPL::BaseStreamDetector* descriptor) : PSPESStream(key, descriptor) {}

  static const SSHdrPacket* HeaderOf(const SPL::BaseEvent* event);

  // Packet events go to OnPacket; any other event is ignored (true).
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
  bool OnPacket(SPL::BaseEvent* event, SPL::DataClaim* claim) override;

 protected:
  int32_t FindPacketStart(const uint8_t* data, uint32_t size) const override {
    return FindNextSystemStart(data, size);
  }
};

}  // namespace SPL_SS
