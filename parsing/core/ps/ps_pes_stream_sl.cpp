/*
 * Moves the payload start of each PES packet past its SL header before the base stream publishes
 * it. OnPacket parses that header first, keeps its time stamp and adds its length to the packet
 * shape; continuation bytes then follow the base stream's path.
 */
#include "parsing/core/ps/ps_pes_stream_sl.h"

namespace SPL_PS {

namespace {

// 90 kHz to 100 ns, whole 90 kHz ticks of 9 first; stamps too large for
// the result stay at the largest time short of "none".
int64_t CompositionTime(uint64_t stamp) {
  // The limit keeps the multiplication by 1000 from overflowing. A stamp of 90000 gives 10000
  // ninths and 10000000 units, one second.
  constexpr uint64_t kLargest = (static_cast<uint64_t>(PSPESStreamSL::kNoCTS) - 1) / 1000;
  const uint64_t ninths = stamp / 9;
  return ninths > kLargest ? PSPESStreamSL::kNoCTS - 1 : static_cast<int64_t>(ninths * 1000);
}

}  // namespace

bool PSPESStreamSL::OnPacket(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  const PSPesPacket* header = HeaderOf(event);
  if (!header) {
    return PSPESStream::OnPacket(event, claim);
  }
  PacketShape shape = ShapeOf(*header);
  cts_ = kNoCTS;
  syncLayer_.Reset();
  const uint32_t taken = MeasurePacket(*event, shape.packetLength).taken;
  const uint32_t payloadSize = taken > shape.headerLength ? taken - shape.headerLength : 0;
  if (payloadSize == 0) {
    // The packet is still taken, so its later bytes are claimed and dropped, but the caller gets
    // false.
    TakePacket(event, claim, shape, false);
    return false;
  }
  if (!syncLayer_.ParseWith(event->GetData() + shape.headerLength, payloadSize, config_)) {
    return TakePacket(event, claim, shape, false);
  }
  if (syncLayer_.compositionTimeStampFlag) {
    cts_ = CompositionTime(syncLayer_.compositionTimeStamp);
  }
  // PublishPacket skips both headers as one: 14 PES bytes and 3 SL bytes put the payload at offset
  // 17.
  shape.headerLength += syncLayer_.headerLength;
  return TakePacket(event, claim, shape);
}

bool PSPESStreamSL::OnData(uint64_t position, const uint8_t* data, uint32_t size, SPL::DataClaim* claim,
                           uint8_t unitStart) {
  const bool result = PSPESStream::OnData(position, data, size, claim, unitStart);
  if (unitStart) {
    started_ = true;
  }
  return result;
}

void PSPESStreamSL::Reset() {
  PSPESStream::Reset();
  started_ = true;
}

}  // namespace SPL_PS
