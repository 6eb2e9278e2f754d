// The stream-graph node of one MPEG-1 system stream: pack headers are
// reported, video and audio packets reach one stream per stream id
// (detected first), and the packets of every other stream id are skipped
// by their length.
#pragma once

#include <cstdint>

#include "parsing/core/system/packet_container.h"
#include "parsing/core/system/ss_es_stream.h"

namespace SPL_SS {

enum E_SystemStreamState : uint32_t {
  PacketArrived = 0,      // current: the packet event
  PackHeaderArrived = 1,  // current: the pack-header event
  StreamAdded = 3,        // GetCurrentStream(): the new stream
  CurrentChanged = 4,
};

class SSSystemStream;
// The detecting stream that the system stream creates for a new stream id.
using SSESStreamDetector = SPL::CommonStreamDetector<SSSystemStream, SSESStream>;

class SSSystemStream : public SPL::PacketContainer<SSSystemStream, SSESStream, E_SystemStreamState> {
 public:
  static constexpr E_SystemStreamState kPacketArrived = PacketArrived;
  static constexpr E_SystemStreamState kStreamAdded = StreamAdded;
  static constexpr E_SystemStreamState kCurrentChanged = CurrentChanged;

  // Pack headers and packets; any other event is refused.
  bool OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) override;
  // Video stream ids ask for MPEG video, audio ids for MPEG audio; other
  // stream ids get no detector.
  bool RequestedType(const SPL::StreamKey& key, uint32_t* type) const;
};

}  // namespace SPL_SS
