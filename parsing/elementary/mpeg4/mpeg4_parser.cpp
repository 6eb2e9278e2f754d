/*
 * Finds MPEG-4 start codes in a block, parses the header behind each one and passes it on as an
 * event, or probes a block for a layer followed by an I-VOP. In the streaming path MPEG4Parser
 * yields header positions, MPEG4ParserConsumer turns them into typed events, and MPEG4Stream sends
 * each event to the handler for its header type. The consumer keeps the last layer that parsed,
 * because VOPs cannot be read without one. MPEG4StreamDescriptor runs the same scanner by itself
 * and parses layers and VOPs directly.
 */
#include "parsing/elementary/mpeg4/mpeg4_parser.h"

#include "parsing/core/start_code.h"

namespace SPL_MPEG4 {
namespace {

constexpr uint32_t kResumeTail = 100;
// Longest layer header: two quantiser matrices, complexity estimation and
// every other field.
constexpr uint32_t kLayerHeaderBytes = 256;

bool IsLayerCode(uint8_t code) { return (code & 0xF0) == 0x20; }

// Starts at 4 to step over the header's own start code. With fewer than 7 bytes there is no room
// for another prefix and the result is false.
bool HasStartCodeAfter(const uint8_t* header, uint32_t size) {
  for (uint32_t at = 4; at + 3 <= size; ++at) {
    if (SPL::IsStartCodePrefix(header + at)) return true;
  }
  return false;
}

}  // namespace

bool MPEG4Parser::IsHeaderStart(const uint8_t* p) const { return SPL::IsStartCodePrefix(p); }

const uint8_t* MPEG4Parser::NextCandidate(const uint8_t* begin, const uint8_t* limit) const {
  // A prefix lying whole below limit + 2 starts below limit.
  const uint8_t* found = SPL::FindStartCodePrefix(begin, limit + 2);
  // The search end is moved back to limit, which stands for nothing found. The two bytes from
  // limit on must be readable, since a prefix starting at limit - 1 reaches limit + 1.
  return found == limit + 2 ? limit : found;
}

const uint8_t* MPEG4Parser::FindNextHeader() {
  const uint8_t* hit = BaseParserSimple::FindNextHeader();
  if (!hit) {
    return nullptr;
  }
  const uint32_t left = SPL::BytesFrom(hit, GetData(), GetSize());
  // A layer is let through when it has the longest header's worth of bytes or when a following
  // start code shows that it is complete. Other headers pass at once.
  if (!IsLayerCode(hit[3]) || left >= kLayerHeaderBytes || HasStartCodeAfter(hit, left)) {
    return hit;
  }
  // Puts the scan back on the layer so that it is found again once more data follows. The caller
  // sees the same nullptr as at the end of a block.
  SetPosition(static_cast<uint32_t>(hit - GetData()));
  return nullptr;
}

// The event and the header are both members of the consumer, so a returned event is overwritten
// when the next header of its kind arrives.
template <typename Hdr>
SPL::BaseEvent* MPEG4ParserConsumer::Fill(SPL::BaseEventParser<Hdr>& event, const Hdr& header, uint64_t position,
                                          const uint8_t* data, uint32_t size) {
  event.Set(position, data, size, 0);
  event.SetHeader(&header);
  return &event;
}

// Each parse checks the start code itself and the accepted codes do not overlap, so at most one
// can succeed. Returns nullptr for other codes, for headers that fail to parse and for VOPs that
// come before a valid layer.
SPL::BaseEvent* MPEG4ParserConsumer::OnHeader(uint64_t position, const uint8_t* data, uint32_t size) {
  if (userData_.Parse(data, size)) {
    return Fill(userDataEvent_, userData_, position, data, size);
  }
  if (gov_.Parse(data, size)) {
    return Fill(govEvent_, gov_, position, data, size);
  }
  if (vidObj_.Parse(data, size)) {
    return Fill(vidObjEvent_, vidObj_, position, data, size);
  }
  // A layer that does not parse leaves the one VOPs are read with.
  if (candidateLayer_.Parse(data, size)) {
    // Parse clears its object before reading, which is why the attempt runs on a separate
    // candidate and is copied over after success.
    vidObjLayer_ = candidateLayer_;
    return Fill(vidObjLayerEvent_, vidObjLayer_, position, data, size);
  }
  if (vidObjLayer_.IsValid() && vidObjPlane_.ParseWith(data, size, vidObjLayer_)) {
    return Fill(vidObjPlaneEvent_, vidObjPlane_, position, data, size);
  }
  if (visObjStart_.Parse(data, size)) {
    return Fill(visObjStartEvent_, visObjStart_, position, data, size);
  }
  if (visObjSeqStart_.Parse(data, size)) {
    return Fill(visObjSeqStartEvent_, visObjSeqStart_, position, data, size);
  }
  return nullptr;
}

// Picks the handler by the type of header the event carries; an event with none of these types
// gives false.
bool MPEG4Stream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  if (HeaderOf<MPEG4HdrUD>(event)) return OnMPEG4HdrUD(event, claim);
  if (HeaderOf<MPEG4HdrGOV>(event)) return OnMPEG4HdrGOV(event, claim);
  if (HeaderOf<MPEG4HdrVidObj>(event)) return OnMPEG4HdrVidObj(event, claim);
  if (HeaderOf<MPEG4HdrVidObjLayer>(event)) return OnMPEG4HdrVidObjLayer(event, claim);
  if (HeaderOf<MPEG4HdrVidObjPlane>(event)) return OnMPEG4HdrVidObjPlane(event, claim);
  if (HeaderOf<MPEG4HdrVisObjStart>(event)) return OnMPEG4HdrVisObjStart(event, claim);
  if (HeaderOf<MPEG4HdrVisObjSeqStart>(event)) return OnMPEG4HdrVisObjSeqStart(event, claim);
  return false;
}

bool MPEG4Stream::OnMPEG4HdrUD(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return Report(UD, event, claim, 1);
}
bool MPEG4Stream::OnMPEG4HdrGOV(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return Report(GOV, event, claim, 1);
}
bool MPEG4Stream::OnMPEG4HdrVidObj(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return Report(VidObj, event, claim, 1);
}
bool MPEG4Stream::OnMPEG4HdrVidObjLayer(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return Report(VidObjLayer, event, claim, 1);
}
bool MPEG4Stream::OnMPEG4HdrVidObjPlane(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return Report(VidObjPlane, event, claim, 1);
}
bool MPEG4Stream::OnMPEG4HdrVisObjStart(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return Report(VisObjStart, event, claim, 1);
}
bool MPEG4Stream::OnMPEG4HdrVisObjSeqStart(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return Report(VisObjSeqStart, event, claim, 1);
}

// The resume pointer moves along with the probe: near the end of the block while no layer is
// found, then onto the layer itself, so that a repeated probe meets the layer again before its
// VOPs.
bool MPEG4StreamDescriptor::Detect(const uint8_t* data, uint32_t size) {
  // No offset is ever applied to a missing block.
  resume_ = data && size > kResumeTail ? data + size - kResumeTail : data;
  vidObjLayer_.Reset();
  SetDetected(false);  // a probe that fails reports nothing detected
  if (!data) {
    return false;
  }
  MPEG4Parser parser;
  parser.SetData(data, size);
  const uint8_t* layer = nullptr;
  // Passes over other headers and layers that do not parse. It stops with vidObjLayer_ filled from
  // the bytes at layer, or with layer null.
  while ((layer = parser.FindNextHeader()) && !vidObjLayer_.Parse(layer, SPL::BytesFrom(layer, data, size))) {
  }
  if (!layer) {
    return false;
  }
  resume_ = layer;
  const uint8_t* at = parser.FindNextHeader();
  if (!at) {
    return false;
  }
  // The distance to the next header found is the length of the layer's bytes, so this second
  // search has to come first.
  SetHeaderBytes(layer, static_cast<uint32_t>(at - layer));
  MPEG4HdrVidObjPlane plane;
  // Starts with the header already found above, which may itself be the I-VOP.
  for (; at; at = parser.FindNextHeader()) {
    // User data, GOVs, and P-, B- and S-VOPs are passed over.
    if (plane.ParseWith(at, SPL::BytesFrom(at, data, size), vidObjLayer_) && plane.codingType == VOP_I) {
      SetDetected(true);
      return true;
    }
  }
  return false;
}

}  // namespace SPL_MPEG4
