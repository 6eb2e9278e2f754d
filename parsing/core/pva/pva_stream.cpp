/*
 * Turns parsed packet headers into the packet shapes that the inherited stream code consumes, and
 * recognises a PVA stream by its first packets. A packet event reaches the container first, which
 * builds a key from the stream id and passes the event to that key's packet stream. There the
 * header sizes and PTS are worked out before TakePacket receives them. Detection runs apart from
 * this path, on a plain block of bytes.
 */
#include "parsing/core/pva/pva_stream.h"

#include <algorithm>

#include "parsing/core/detection/typed_streams.h"

namespace SPL_PVA {

const PVAHdr* PVAEStream::HeaderOf(const SPL::BaseEvent* event) {
  return SPL::EventHeaderOf<PVAHdr>(event);
}

bool PVAEStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  if (!HeaderOf(event)) {
    return true;
  }
  return OnPacket(event, claim);
}

bool PVAEStream::OnPacket(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  const PVAHdr* header = HeaderOf(event);
  if (!header) {
    return false;
  }
  SPL_PS::PacketShape shape;
  shape.packetLength = header->packetLength;
  shape.headerLength = header->headerLength;
  // The header parser reads a PTS for video alone, so the flag on another stream id does not count
  // as one here.
  shape.hasPts = header->ptsFlag && header->streamId == kVideoStreamId;
  shape.pts = header->pts;
  if (header->streamId == kAudioStreamId && event->GetSize() > header->headerLength) {
    // The PES header is read inside the block and inside the packet only;
    // one that runs past the block is skipped in the next (as in program
    // streams).
    const uint32_t available = std::min(event->GetSize() - header->headerLength, header->payloadLength);
    SPL_PS::PSPesPacket pes;
    if (pes.Parse(event->GetData() + header->headerLength, available, 1) && pes.IsValid()) {
      // The PES header moves from payload to header while packetLength stays the same: a 14-byte
      // PES header gives a headerLength of 22.
      shape.headerLength += pes.GetHeaderLength();
      shape.hasPts = pes.HasValidTimeStampMarkers();
      shape.pts = shape.hasPts ? pes.GetPTS() : 0;
    }
  }
  return TakePacket(event, claim, shape);
}

bool PVAStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  const PVAHdr* header = PVAEStream::HeaderOf(event);
  if (!header) {
    return false;
  }
  SPL::StreamKey key;
  // Only the stream id differs between keys, so the container's map is ordered by it. The id was
  // read from 8 bits, so the cast loses nothing.
  key.Set(0, static_cast<uint8_t>(header->streamId), 0, 0, 0);
  return OnPacketOf(key, event, claim);
}

bool PVAStream::RequestedType(const SPL::StreamKey& key, uint32_t* type) const {
  switch (key.streamId) {
    case kVideoStreamId:
      *type = SPL::ST_MPEGVideo;
      break;
    case kAudioStreamId:
      *type = SPL::ST_MPEGAudio;
      break;
    default:
      *type = SPL::ST_Unknown;
      break;
  }
  // True for other ids too, so the container creates a detector for them instead of sending their
  // packets to its sink.
  return true;
}

void PVAStream::CreateTypedStreams(PVAStream& target) const {
  for (const auto& [key, stream] : GetStreams()) {
    const SPL::BaseStreamDetector* descriptor = stream->GetDescriptor();
    if (!descriptor) {
      continue;
    }
    // A PVA stream carries MPEG video and MPEG audio only.
    const SPL::E_StreamType type = SPL::CodecTypeOf(descriptor);
    PVAEStream* typed = type == SPL::ST_MPEGVideo || type == SPL::ST_MPEGAudio
                            ? SPL::NewCodecStream<PVAEStream>(type, key, nullptr)
                            : nullptr;
    if (typed) {
      typed->SetStreamType(stream->GetStreamType());
    }
    target.AddElementaryStream(typed);
  }
}

bool PVAStreamDescriptor::Detect(const uint8_t* data, uint32_t size) {
  PVAParser parser(PVAParser::kLookAhead, 1);
  parser.SetData(data, size);
  const uint8_t* hit = nullptr;
  // A chance "AV" in the data does not end the search: the scan goes on until a header parses or
  // no candidate is left.
  while ((hit = parser.FindNextHeader()) && !header_.Parse(hit, parser.GetBytesFromHeader())) {
  }
  if (!hit) {
    return false;
  }
  uint32_t count = 1;
  for (;;) {
    const uint8_t* last = hit;
    const uint32_t length = header_.packetLength;
    // At least one byte must follow the packet, or there is no next header to check it against.
    if (length >= parser.GetBytesFromHeader()) {
      return false;
    }
    parser.Skip(length);
    hit = parser.FindNextHeader();
    PVAHdr next;
    if (hit != last + length || !next.Parse(hit, parser.GetBytesFromHeader())) {
      return false;
    }
    ++count;
    const uint32_t left = static_cast<uint32_t>(data + size - hit);
    header_ = next;
    // With 1000-byte packets in 3500 bytes, the second packet has 2500 bytes left and the loop
    // goes on; the third has 1500, less than 2000, and is accepted. At least two packets are
    // needed in any case, and header_ ends up describing the last one.
    if (count >= kPacketsNeeded || left < 2 * next.packetLength) {
      SetDetected(true);
      return true;
    }
  }
}

}  // namespace SPL_PVA
