/*
 * Decodes a packet header, and the PTS that may follow it, into one header object. The consumer
 * offers each candidate position to that parse and, on success, wraps the same object in its
 * single event member. The returned event therefore lasts only until the next call.
 */
#include "parsing/core/pva/pva_headers.h"

#include "parsing/core/bitstream_reader.h"

namespace SPL_PVA {

void PVAHdr::Reset() {
  BaseHeaderSimple::Reset();
  streamId = 0;
  counter = 0;
  length = 0;
  pts = 0;
  ptsFlag = preBytes = postBytes = 0;
  payloadLength = headerLength = packetLength = 0;
}

bool PVAHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < kHeaderBytes || data[0] != 'A' || data[1] != 'V') {
    return false;
  }
  SPL::BitstreamReader reader;
  reader.SetData(data, size);
  reader.SkipBits(16);
  streamId = reader.ReadBits(8);
  counter = static_cast<uint8_t>(reader.ReadBits(8));
  // The 11 skipped bits, the flag and the two 2-bit counts fill bytes 4 and 5, so length comes
  // from bytes 6 and 7.
  reader.SkipBits(8 + 3);
  ptsFlag = static_cast<uint8_t>(reader.ReadBit());
  preBytes = static_cast<uint8_t>(reader.ReadBits(2));
  postBytes = static_cast<uint8_t>(reader.ReadBits(2));
  length = static_cast<uint16_t>(reader.ReadBits(16));
  headerLength = kHeaderBytes;
  payloadLength = length;
  if (streamId == kVideoStreamId && ptsFlag) {
    if (length < kPtsBytes || size < kHeaderBytes + kPtsBytes) {
      return false;
    }
    pts = reader.ReadBits(16);
    pts = pts << 16 | reader.ReadBits(16);
    // With length 100 the header becomes 12, the payload 96 and the packet still 108.
    headerLength += kPtsBytes;
    payloadLength -= kPtsBytes;
  }
  packetLength = headerLength + payloadLength;
  SetValid();
  return true;
}

SPL::BaseEvent* PVAParserConsumer::OnHeader(uint64_t position, const uint8_t* data, uint32_t size) {
  if (!header_.Parse(data, size)) {
    return nullptr;
  }
  event_.Set(position, data, size, 0);
  event_.SetHeader(&header_);
  return &event_;
}

}  // namespace SPL_PVA
