/*
 * Cuts the payload out of PES packets that arrive in blocks of arbitrary size. A packet event sets
 * the byte count still to come and the position up to which bytes are taken; OnData continues from
 * these two, skips header bytes still owed and publishes the rest to the listeners. The claim
 * tells the caller how much of a block was used and how much is expected next. A packet's event
 * must therefore come before its continuation bytes, and both in stream order.
 */
#include "parsing/core/ps/ps_pes_stream.h"

#include <algorithm>

namespace SPL_PS {

PSPESStream::PSPESStream(const SPL::StreamKey& key, SPL::BaseStreamDetector* descriptor)
    : BaseStream(key, descriptor) {}

const PSPesPacket* PSPESStream::HeaderOf(const SPL::BaseEvent* event) {
  return SPL::EventHeaderOf<PSPesPacket>(event);
}

bool PSPESStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  if (!HeaderOf(event)) {
    return true;
  }
  return OnPacket(event, claim);
}

PSPESStream::Measure PSPESStream::MeasureUnbounded(const uint8_t* data, uint32_t size,
                                                   uint32_t searchFrom) const {
  if (size > searchFrom) {
    const int32_t next = FindPacketStart(data + searchFrom, size - searchFrom);
    if (next >= 0) {
      return {searchFrom + static_cast<uint32_t>(next), 0};
    }
  }
  if (endOfStream_) {
    return {size, kUnbounded};
  }
  // The last four bytes could be the front of a split start, so they stay unclaimed and must be
  // offered again: 100 bytes give 96 taken, and four or fewer give none.
  return {size > kPacketStartKeptBack ? size - kPacketStartKeptBack : 0, kUnbounded};
}

PSPESStream::Measure PSPESStream::MeasurePacket(const SPL::BaseEvent& event, uint32_t length) const {
  const uint32_t size = event.GetSize();
  if (length > 0) {
    const uint32_t taken = std::min(length, size);
    return {taken, length - taken};
  }
  if (GetKey()->isTS) {
    return {size, kUnbounded};
  }
  // The search begins at offset 1 because the block opens with this packet's own start code, which
  // would otherwise match and give a packet of length 0.
  return MeasureUnbounded(event.GetData(), size, 1);
}

bool PSPESStream::OnPacket(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  const PSPesPacket* header = HeaderOf(event);
  if (!header) {
    payloadEvent_.Set(event->GetPosition(), event->GetData(), 0, 0);
    return false;
  }
  return TakePacket(event, claim, ShapeOf(*header));
}

PacketShape PSPESStream::ShapeOf(const PSPesPacket& header) {
  PacketShape shape;
  shape.packetLength = header.GetPacketLength();
  shape.headerLength = header.GetHeaderLength();
  shape.hasPts = header.HasPTS();
  shape.pts = shape.hasPts ? header.GetPTS() : 0;
  return shape;
}

bool PSPESStream::TakePacket(SPL::BaseEvent* event, SPL::DataClaim* claim, const PacketShape& shape,
                             bool publish) {
  payloadEvent_.Set(event->GetPosition(), event->GetData(), 0, 0);
  const Measure measure = MeasurePacket(*event, shape.packetLength);
  claim->claimed = measure.taken;
  claim->expected = measure.remaining;
  claim->observer = this;
  // The claim is already filled in here, so the caller can step over a repeated packet, while the
  // state of the packet in progress stays untouched.
  if (event->GetPosition() < expectedPosition_) {
    return false;
  }
  remaining_ = measure.remaining;
  expectedPosition_ = event->GetPosition() + measure.taken;
  dropping_ = !publish;
  if (publish) {
    PublishPacket(event, measure.taken, shape);
  } else {
    // A dropped packet has no header part of its own: OnData counts all its bytes against
    // remaining_, so nothing owed by an earlier packet may linger.
    headerOwed_ = 0;
    firstPayloadPending_ = false;
  }
  return true;
}

void PSPESStream::PublishPacket(SPL::BaseEvent* event, uint32_t taken, const PacketShape& shape) {
  packetPosition_ = event->GetPosition();
  packetHasPts_ = shape.hasPts;
  packetPts_ = shape.pts;
  Notify(PESHeader, event);
  uint32_t headerLength = shape.headerLength;
  if (shape.packetLength > 0) {
    // A header length field may claim more than the packet holds; with a packet of 12 bytes and a
    // header of 14, only 12 are skipped, so the next packet loses nothing.
    headerLength = std::min(headerLength, shape.packetLength);
  }
  // Equality belongs here too: the header is complete and nothing is owed, but the first payload
  // byte is still to come. A header of 14 with 10 bytes taken leaves 4 owed.
  if (headerLength >= taken) {
    // The rest of the header is at the front of the next block.
    headerOwed_ = headerLength - taken;
    firstPayloadPending_ = true;
    return;
  }
  headerOwed_ = 0;
  firstPayloadPending_ = false;
  Publish(event->GetPosition() + headerLength, event->GetData() + headerLength, taken - headerLength,
          event->IsUnitStart() ? 1 : 0, true);
}

void PSPESStream::Publish(uint64_t position, const uint8_t* data, uint32_t size, uint8_t unitStart,
                          bool packetStart) {
  // A packet's first payload bytes start a unit for the codec behind the
  // stream (the LPCM header is read there), whatever the block said.
  payloadEvent_.Set(position, data, size, packetStart ? 1 : unitStart);
  payloadAtPacketStart_ = packetStart;
  Notify(PayloadPublished, &payloadEvent_);
}

bool PSPESStream::OnData(uint64_t position, const uint8_t* data, uint32_t size, SPL::DataClaim* claim,
                         uint8_t unitStart) {
  payloadEvent_.Set(position, data, 0, unitStart);
  uint32_t dropped = 0;
  if (position < expectedPosition_) {
    const uint64_t overlap = expectedPosition_ - position;
    if (overlap >= size) {
      claim->claimed = size;
      // The bytes up to the expected position are added to what remains: with 150 expected, 30
      // bytes at 100 leave 20 more to repeat. The cap keeps a large finite count from reading as
      // kUnbounded.
      claim->expected =
          remaining_ == kUnbounded
              ? kUnbounded
              : static_cast<uint32_t>(std::min<uint64_t>(remaining_ + (overlap - size), kUnbounded - 1));
      return false;
    }
    dropped = static_cast<uint32_t>(overlap);
  }
  const uint32_t headerBytes = std::min(headerOwed_, size - dropped);
  headerOwed_ -= headerBytes;
  // Owed header bytes are part of the packet length, so they use up remaining_ just as payload
  // does.
  if (remaining_ != kUnbounded) {
    remaining_ -= std::min(headerBytes, remaining_);
  }
  dropped += headerBytes;
  const uint8_t* payload = data + dropped;
  const uint32_t left = size - dropped;
  uint32_t taken;
  if (remaining_ != kUnbounded) {
    taken = std::min(left, remaining_);
    remaining_ -= taken;
  } else if (GetKey()->isTS) {
    taken = left;
  } else {
    // Here the search starts at offset 0, since a continuation block may open directly with the
    // next packet's start code.
    const Measure measure = MeasureUnbounded(payload, left, 0);
    taken = measure.taken;
    remaining_ = measure.remaining;
  }
  expectedPosition_ = position + dropped + taken;
  claim->claimed = dropped + taken;
  claim->expected = remaining_;
  if (taken > 0 && !dropping_) {
    // The first payload bytes of a packet whose header ran past its block
    // start the packet.
    const bool packetStart = firstPayloadPending_;
    firstPayloadPending_ = false;
    Publish(position + dropped, payload, taken, unitStart, packetStart);
  }
  return true;
}

// The expected position is copied along with the counts, so bytes the other stream already took
// are dropped if they are fed again.
void PSPESStream::TakePacketInProgress(const PSPESStream& from) {
  remaining_ = from.remaining_;
  expectedPosition_ = from.expectedPosition_;
  headerOwed_ = from.headerOwed_;
  firstPayloadPending_ = from.firstPayloadPending_;
  packetPosition_ = from.packetPosition_;
  packetHasPts_ = from.packetHasPts_;
  packetPts_ = from.packetPts_;
  endOfStream_ = from.endOfStream_;
  dropping_ = from.dropping_;
}

void PSPESStream::Reset() {
  remaining_ = 0;
  // With position 0 expected, no later block counts as already taken, so feeding may resume at an
  // earlier position. The end-of-stream flag is kept.
  expectedPosition_ = 0;
  headerOwed_ = 0;
  firstPayloadPending_ = false;
  dropping_ = false;
}

}  // namespace SPL_PS
