/*
 * Claims AC-3 frames from a stream and detects AC-3 in a block. Detect goes from the first header
 * that parses to the next by frame size, and succeeds after six agreeing pairs, or fewer when less
 * than two frames of data remain.
 */
#include "parsing/elementary/ac3/ac3_parser.h"

namespace SPL_AC3 {
namespace {

constexpr uint32_t kAgreeingFramesNeeded = 5;
// A later probe starts again this far before the end of a longer block.
constexpr uint32_t kResumeTail = 100;

}  // namespace

bool AC3Stream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  const AC3Hdr* header = HeaderOf<AC3Hdr>(event);
  return header && Report(Header, event, claim, header->frameSize);
}

bool AC3StreamDescriptor::Accept(const uint8_t* first) {
  resume_ = first;
  SetDetected(true);
  return true;
}

bool AC3StreamDescriptor::Detect(const uint8_t* data, uint32_t size, bool strict) {
  resume_ = nullptr;
  header_.Reset();
  if (!data) {
    return false;
  }
  // Set before the scan so that each later failure leaves a restart point: a 1000-byte block gives
  // offset 900. Accept replaces it.
  resume_ = size > kResumeTail ? data + size - kResumeTail : data;
  AC3Parser parser;
  parser.SetData(data, size);
  const uint8_t* at = nullptr;
  do {
    at = parser.FindNextHeader();
    if (!at) {
      return false;
    }
  } while (!header_.Parse(at, SPL::BytesFrom(at, data, size)));
  const uint8_t* const first = at;
  AC3Hdr next;
  for (uint32_t count = 0;;) {
    parser.Skip(header_.frameSize);
    const uint8_t* following = parser.FindNextHeader();
    // At least two headers are needed, strict or not.
    if (!following) {
      return false;
    }
    if (strict && static_cast<uint32_t>(following - at) != header_.frameSize) {
      return false;
    }
    // The scanner also stops at the swapped sync word, which Parse refuses: before the first frame
    // it is passed over, but here it ends the detection.
    if (!next.Parse(following, SPL::BytesFrom(following, data, size))) {
      return false;
    }
    if (header_.Differs(next)) {
      if (strict) {
        return false;
      }
    } else if (++count > kAgreeingFramesNeeded || parser.GetBytesLeft() < 2u * next.frameSize) {
      header_ = next;
      return Accept(first);
    }
    header_ = next;
    at = following;
  }
}

}  // namespace SPL_AC3
