/*
 * Finds video start codes and turns the headers behind them into events. VESParser supplies the
 * scan, VESParserConsumer tries its header parsers on the bytes found and fills the matching
 * event, and VESStream reports that event with its state. The consumer reuses one header and one
 * event object per kind, so the next call may overwrite what an earlier event was filled from.
 */
#include "parsing/elementary/mpeg_video/ves_parser.h"

#include "parsing/core/start_code.h"

namespace SPL_VES {

bool VESParser::IsHeaderStart(const uint8_t* p) const { return SPL::IsStartCodePrefix(p); }

const uint8_t* VESParser::NextCandidate(const uint8_t* begin, const uint8_t* limit) const {
  // A prefix lying whole below limit + 2 starts below limit.
  const uint8_t* found = SPL::FindStartCodePrefix(begin, limit + 2);
  // The search runs to limit + 2, so those two bytes must be readable. Its own "not found" value
  // is mapped back to limit, which is what callers of this method compare with.
  return found == limit + 2 ? limit : found;
}

const uint8_t* VESParser::FindStartCode(bool* mayContinue) {
  const uint8_t* data = GetData();
  const uint32_t size = GetSize();
  // Testing the size first keeps size - 3 from wrapping below zero. In a block of 10 bytes the
  // last usable start is offset 6, with its code byte at 9.
  if (size >= 4 && GetPosition() < size - 3) {
    // Prefixes with a fourth byte behind them: whole below size - 1.
    const uint8_t* end = data + size - 1;
    // A header that begins where the scan stands needs no scan.
    const uint8_t* from = data + GetPosition();
    const uint8_t* found = SPL::IsStartCodePrefix(from) ? from : SPL::FindStartCodePrefix(from, end);
    if (found != end) {
      SetPosition(static_cast<uint32_t>(found - data) + 4);
      return found;
    }
  }
  SetPosition(size >= 4 ? size - 4 : 0);
  // A final zero may be the first byte of a prefix, and a final 00 00 01 still lacks its code
  // byte. The flag is only ever set to true, so the caller has to initialise it.
  const bool splitStart =
      size >= 1 && (data[size - 1] == 0 || (size >= 3 && SPL::IsStartCodePrefix(data + size - 3)));
  if (mayContinue && !splitStart) {
    *mayContinue = true;
  }
  return nullptr;
}

template <typename Hdr>
SPL::BaseEvent* VESParserConsumer::Fill(SPL::BaseEventParser<Hdr>& event, const Hdr& header,
                                        uint64_t position, const uint8_t* data, uint32_t size) {
  event.Set(position, data, size, 0);
  event.SetHeader(&header);
  return &event;
}

// Each parser insists on its own start code or extension id, so at most one can succeed and the
// order does not affect the result. Every parser tried resets its header, even when it then fails.
// Other codes, such as slices, give no event.
SPL::BaseEvent* VESParserConsumer::OnHeader(uint64_t position, const uint8_t* data, uint32_t size) {
  if (pictureHdr_.Parse(data, size)) {
    return Fill(pictureHdrEvent_, pictureHdr_, position, data, size);
  }
  if (pictureCodingExt_.Parse(data, size)) {
    return Fill(pictureCodingExtEvent_, pictureCodingExt_, position, data, size);
  }
  if (seqHdr_.Parse(data, size)) {
    return Fill(seqHdrEvent_, seqHdr_, position, data, size);
  }
  if (seqExt_.Parse(data, size)) {
    return Fill(seqExtEvent_, seqExt_, position, data, size);
  }
  if (gop_.Parse(data, size, true)) {
    return Fill(gopEvent_, gop_, position, data, size);
  }
  return nullptr;
}

bool VESStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  if (HeaderOf<VESSeqHdr>(event)) return Report(SeqHdr, event, claim, 1);
  if (HeaderOf<VESSeqExt>(event)) return Report(SeqExt, event, claim, 1);
  if (HeaderOf<VESGop>(event)) return Report(Gop, event, claim, 1);
  if (HeaderOf<VESPictureHdr>(event)) return Report(PictureHdr, event, claim, 1);
  if (HeaderOf<VESPictureCodingExt>(event)) return Report(PictureCodingExt, event, claim, 1);
  return false;
}

}  // namespace SPL_VES
