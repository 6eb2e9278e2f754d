/*
 * Turns VC-1 headers into events, passes them on by kind, and separately probes a block for a VC-1
 * stream. The consumer holds the latest sequence header, without which entry points and frames do
 * not parse, so no event comes before the first one. The events it returns are its own members,
 * reused by the next header of the same kind.
 */
#include "parsing/elementary/vc1/vc1_parser.h"

namespace SPL_VC1 {
namespace {

constexpr uint32_t kResumeTail = 100;

}  // namespace

template <typename Hdr>
SPL::BaseEvent* VC1ParserConsumer::Fill(SPL::BaseEventParser<Hdr>& event, const Hdr& header, uint64_t position,
                                        const uint8_t* data, uint32_t size) {
  event.Set(position, data, size, 0);
  event.SetHeader(&header);
  return &event;
}

SPL::BaseEvent* VC1ParserConsumer::OnHeader(uint64_t position, const uint8_t* data, uint32_t size) {
  // The order of the two attempts does not change the result, as each parse demands its own start
  // code.
  if (sequence_.IsValid()) {
    if (picture_.ParseWith(data, size, sequence_)) {
      return Fill(pictureEvent_, picture_, position, data, size);
    }
    if (entryPoint_.ParseWith(data, size, sequence_)) {
      return Fill(entryPointEvent_, entryPoint_, position, data, size);
    }
  }
  // Parse clears its target first, so a separate candidate keeps the held sequence header intact
  // when this one fails.
  if (!candidate_.Parse(data, size)) {
    return nullptr;
  }
  sequence_ = candidate_;
  return Fill(sequenceEvent_, sequence_, position, data, size);
}

bool VC1Stream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  if (HeaderOf<VC1HdrEntryPoint>(event)) return OnVC1HdrEntryPoint(event, claim);
  if (HeaderOf<VC1HdrPictureLayer>(event)) return OnVC1HdrPictureLayer(event, claim);
  if (HeaderOf<VC1HdrSequenceLayer>(event)) return OnVC1HdrSequenceLayer(event, claim);
  return false;
}

bool VC1Stream::OnVC1HdrEntryPoint(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return Report(EntryPoint, event, claim, 1);
}
bool VC1Stream::OnVC1HdrPictureLayer(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return Report(PictureLayer, event, claim, 1);
}
bool VC1Stream::OnVC1HdrSequenceLayer(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  return Report(SequenceLayer, event, claim, 1);
}

bool VC1StreamDescriptor::Detect(const uint8_t* data, uint32_t size) {
  // Until a sequence header is found, the next probe repeats the last 100 bytes, where one may
  // have been cut: a size of 1000 resumes at offset 900. Blocks of 100 bytes or fewer are repeated
  // whole.
  resume_ = data && size > kResumeTail ? data + size - kResumeTail : data;
  sequence_.Reset();
  entryPoint_.Reset();
  picture_.Reset();
  SetDetected(false);  // a probe that fails reports nothing detected
  if (!data) {
    return false;
  }
  SPL_VES::VESParser parser;
  parser.SetData(data, size);
  // Each parse gets the bytes from its start code on.
  const auto next = [&] { return parser.FindStartCode(nullptr); };
  const uint8_t* sequence = nullptr;
  while ((sequence = next()) && !sequence_.Parse(sequence, SPL::BytesFrom(sequence, data, size))) {
  }
  if (!sequence) {
    return false;
  }
  // From here on a new probe starts at this header, so that it meets the whole set again.
  resume_ = sequence;
  const uint8_t* at = nullptr;
  while ((at = next()) && !entryPoint_.ParseWith(at, SPL::BytesFrom(at, data, size), sequence_)) {
  }
  // The start code after the entry point is needed too, because it marks where the entry point
  // ends.
  if (!at || !(at = next())) {
    return false;
  }
  SetHeaderBytes(sequence, static_cast<uint32_t>(at - sequence));
  // Begins with the start code just found, which may already be the frame; codes that do not parse
  // as one are passed over.
  for (; at; at = next()) {
    if (picture_.ParseWith(at, SPL::BytesFrom(at, data, size), sequence_)) {
      SetDetected(true);
      return true;
    }
  }
  return false;
}

}  // namespace SPL_VC1
