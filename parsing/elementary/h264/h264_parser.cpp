/*
 * Turns H.264 NAL units into typed events and passes them to a stream's handlers. For start-code
 * data, the scanner proposes places where a unit may begin and the consumer tries its header
 * parses there in a fixed order. For length-prefixed data, blocks are gathered in a buffer, cut by
 * their length fields and given to the same consumer. Both forms share the kept SPS and PPS,
 * without which no slice is recognised, so parameter sets must arrive before the slices.
 */
#include "parsing/elementary/h264/h264_parser.h"

#include <algorithm>

#include "parsing/core/start_code.h"

namespace SPL_H264 {

bool H264Parser::IsHeaderStart(const uint8_t* p) const {
  return SPL::IsStartCodePrefix(p) || (p[0] == 0 && SPL::IsStartCodePrefix(p + 1));
}

const uint8_t* H264Parser::NextCandidate(const uint8_t* begin, const uint8_t* limit) const {
  // A four-byte start code is found at its first zero, one before its
  // prefix; a prefix at limit may still be one.
  const uint8_t* found = SPL::FindStartCodePrefix(begin, limit + 3);
  // For 00 00 00 01 the scan stops at the second zero, so one step back gives the true start. At
  // begin there is no earlier byte that may be read.
  if (found != begin && found != limit + 3 && found[-1] == 0) {
    --found;
  }
  return found < limit ? found : limit;
}

// Event and header are members of the consumer, so the next unit of the same kind overwrites both.
template <typename Hdr>
SPL::BaseEvent* H264ParserConsumer::Fill(SPL::BaseEventParser<Hdr>& event, const Hdr& header, uint64_t position,
                                         const uint8_t* data, uint32_t size) {
  event.Set(position, data, size, 0);
  event.SetHeader(&header);
  return &event;
}

// Parsing clears every field first, so it runs on the candidate; a failed parse then leaves the
// SPS in use untouched.
bool H264ParserConsumer::ReplaceSeqParSet(bool parsed) {
  if (parsed) {
    sps_ = candidateSps_;
  }
  return parsed;
}

bool H264ParserConsumer::ReplacePictParSet(bool parsed) {
  if (parsed) {
    pps_ = candidatePps_;
  }
  return parsed;
}

// Slices are parsed against the latest SPS and PPS, whatever their ids.
SPL::BaseEvent* H264ParserConsumer::OnHeader(uint64_t position, const uint8_t* data, uint32_t size) {
  if (sps_.IsValid() && pps_.IsValid() && slice_.ParseWith(data, size, sps_, pps_)) {
    return Fill(sliceEvent_, slice_, position, data, size);
  }
  if (sps_.IsValid() && sei_.ParseWith(data, size, sps_)) {
    return Fill(seiEvent_, sei_, position, data, size);
  }
  if (accessUD_.Parse(data, size)) {
    return Fill(accessUDEvent_, accessUD_, position, data, size);
  }
  if (ReplaceSeqParSet(candidateSps_.Parse(data, size))) {
    return Fill(spsEvent_, sps_, position, data, size);
  }
  if (ReplacePictParSet(candidatePps_.Parse(data, size))) {
    return Fill(ppsEvent_, pps_, position, data, size);
  }
  return nullptr;
}

// size may cover only the part of a long unit that has arrived. SEI and delimiter units give no
// event here.
SPL::BaseEvent* H264ParserConsumer::OnNalUnit(uint64_t position, const uint8_t* nal, uint32_t size) {
  if (sps_.IsValid() && pps_.IsValid() && slice_.ParseNalUnit(nal, size, sps_, pps_)) {
    return Fill(sliceEvent_, slice_, position, nal, size);
  }
  if (ReplaceSeqParSet(candidateSps_.ParseNalUnit(nal, size))) {
    return Fill(spsEvent_, sps_, position, nal, size);
  }
  if (ReplacePictParSet(candidatePps_.ParseNalUnit(nal, size))) {
    return Fill(ppsEvent_, pps_, position, nal, size);
  }
  return nullptr;
}

bool H264Stream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  if (const auto* sps = HeaderOf<H264HdrSeqParSet>(event)) return OnH264HdrSeqParSet(event, *sps, claim);
  if (const auto* pps = HeaderOf<H264HdrPictParSet>(event)) return OnH264HdrPictParSet(event, *pps, claim);
  if (const auto* sei = HeaderOf<H264HdrSEI>(event)) return OnH264HdrSEI(event, *sei, claim);
  if (const auto* slice = HeaderOf<H264HdrSlice>(event)) return OnH264HdrSlice(event, *slice, claim);
  if (const auto* aud = HeaderOf<H264HdrAccessUD>(event)) return OnH264HdrAccessUD(event, *aud, claim);
  return false;
}

// Length-prefixed units have a startCodeLength of 0, so nothing is claimed for them.
bool H264Stream::OnH264HdrSeqParSet(SPL::BaseEvent* event, const H264HdrSeqParSet& header, SPL::DataClaim* claim) {
  return Report(SeqParSet, event, claim, header.startCodeLength);
}

bool H264Stream::OnH264HdrPictParSet(SPL::BaseEvent* event, const H264HdrPictParSet& header, SPL::DataClaim* claim) {
  return Report(PictParSet, event, claim, header.startCodeLength);
}

bool H264Stream::OnH264HdrSEI(SPL::BaseEvent* event, const H264HdrSEI& header, SPL::DataClaim* claim) {
  return Report(SEI, event, claim, header.startCodeLength);
}

bool H264Stream::OnH264HdrSlice(SPL::BaseEvent* event, const H264HdrSlice& header, SPL::DataClaim* claim) {
  return Report(Slice, event, claim, header.startCodeLength);
}

bool H264Stream::OnH264HdrAccessUD(SPL::BaseEvent* event, const H264HdrAccessUD& header, SPL::DataClaim* claim) {
  return Report(AccessUD, event, claim, header.startCodeLength);
}

// The qualified call matters: an unqualified one would run this class's override and free units_
// too.
H264ParserProcessorNALU::H264ParserProcessorNALU() : units_(kBufferCapacity) {
  // The Annex-B buffer of the base is never used on this path.
  H264ParserProcessorInPlace::FreeBuffers();
}

void H264ParserProcessorNALU::Reset() {
  H264ParserProcessorInPlace::Reset();
  units_.Clear();
  unitOwed_ = 0;
  synchronised_ = false;
}

void H264ParserProcessorNALU::FreeBuffers() {
  H264ParserProcessorInPlace::FreeBuffers();
  units_.Free();
}

bool H264ParserProcessorNALU::Process(uint64_t position, const uint8_t* data, uint32_t size, uint8_t resetBuffer,
                                      uint8_t unitStart) {
  if (!units_.Allocate(kBufferCapacity)) {
    return false;
  }
  if (!data || size == 0) {
    return true;
  }
  if (resetBuffer) {
    units_.Clear();
  }
  // Once one block has been accepted, synchronised_ lets later ones in without unitStart until
  // Reset.
  if (!unitStart && !synchronised_ && unitOwed_ == 0 && units_.GetDataSize() == 0) {
    return false;
  }
  synchronised_ = true;
  while (size != 0) {
    // With 1000 bytes owed, a block of 400 is skipped whole and leaves 600 owed; a block of 1500
    // is read from its byte 1000.
    if (unitOwed_ >= size) {
      unitOwed_ -= size;
      return true;
    }
    const auto owed = static_cast<uint32_t>(unitOwed_);
    position += owed;
    data += owed;
    size -= owed;
    unitOwed_ = 0;
    // What HandUnits keeps is at most a unit's head, so there is room for
    // a further piece.
    const uint32_t piece = std::min(size, units_.GetRoom());
    units_.Append(position, data, piece);
    position += piece;
    data += piece;
    size -= piece;
    HandUnits();
  }
  return true;
}

void H264ParserProcessorNALU::HandUnits() {
  for (;;) {
    const uint32_t stored = units_.GetDataSize();
    if (stored < kLengthBytes) {
      return;
    }
    const uint8_t* unit = units_.GetReadPtr();
    const uint32_t length = uint32_t{unit[0]} << 24 | uint32_t{unit[1]} << 16 | uint32_t{unit[2]} << 8 | unit[3];
    // The sum is 64 bits wide, so a length near the 32-bit maximum cannot wrap.
    const uint64_t total = uint64_t{length} + kLengthBytes;
    if (length == 0) {
      units_.Discard(kLengthBytes);
      continue;
    }
    const uint32_t head = stored - kLengthBytes;
    // A unit of 5000 bytes with 300 present waits for more. At most 603 bytes are kept this way:
    // the length and 599 of the unit.
    if (total > stored && head < kHeadBytes) {
      return;
    }
    // Taking the smaller value keeps the bytes of a following unit out of this parse.
    SPL::BaseEvent* event =
        consumer_.OnNalUnit(units_.GetPositionAt(0), unit + kLengthBytes, std::min(length, head));
    if (event) {
      stream_.H264Stream::OnEvent(event, &claim_);
      // The length field decides how far to advance, so the claim is dropped.
      claim_.claimed = 0;
    }
    // With 1004 bytes stored of a 5000-byte unit, total is 5004 and 4000 stay owed for Process to
    // skip.
    if (total > stored) {
      unitOwed_ = total - stored;
      units_.Clear();
      return;
    }
    units_.Discard(static_cast<uint32_t>(total));
  }
}

}  // namespace SPL_H264
