/*
 * Decides whether a block holds AAC, and claims ADTS frames from a running stream. ADTS detection
 * finds a first header that parses, then steps on by the coded frame length and compares
 * neighbours until enough agree or the block runs short. The LATM path instead judges one element
 * by whether its mux configuration parses. Both succeed through Accept, which records the start
 * and marks the stream detected.
 */
#include "parsing/elementary/aac/aac_parser.h"

#include <algorithm>

namespace SPL_AAC {
namespace {

constexpr uint32_t kLoasSync = 0x2B7;
constexpr uint32_t kAgreeingFramesNeeded = 5;
// Bytes kept past the configuration, as the first payload bytes.
constexpr uint32_t kLatmHeaderSlack = 5;

}  // namespace

bool AACStream::OnEvent(SPL::BaseEvent* event, SPL::DataClaim* claim) {
  const AACHdr* header = HeaderOf<AACHdr>(event);
  return header && Report(Header, event, claim, header->aac_frame_length);
}

bool AACStreamDescriptor::Accept(const uint8_t* first) {
  resume_ = first;
  SetDetected(true);
  return true;
}

bool AACStreamDescriptor::Detect(const uint8_t* data, uint32_t size, int mode) {
  resume_ = nullptr;
  header_.Reset();
  if (!data) {
    return false;
  }
  AACParser parser;
  parser.SetData(data, size);
  const uint8_t* at = nullptr;
  do {
    at = parser.FindNextHeader();
    if (!at) {
      return false;
    }
  } while (!header_.Parse(at, SPL::BytesFrom(at, data, size)));
  if (mode != 1 && at != data) {
    return false;
  }
  const uint8_t* const first = at;
  AACHdr next;
  for (uint32_t count = 0;;) {
    // Skipping the whole frame keeps sync patterns in its payload from being taken for headers.
    // Parse refuses lengths below the header size, so the scan moves on each time.
    parser.Skip(header_.aac_frame_length);
    const uint8_t* following = parser.FindNextHeader();
    if (!following) {
      // Outside mode 1, a block with no header after the first frame is still accepted.
      return mode == 1 ? false : Accept(first);
    }
    if (mode != 0 && static_cast<uint32_t>(following - at) != header_.aac_frame_length) {
      return false;
    }
    if (!next.Parse(following, SPL::BytesFrom(following, data, size))) {
      return false;
    }
    if (header_.Differs(next)) {
      if (mode != 0) {
        return false;
      }
    } else {
      // count is tested after its increment, so the sixth agreeing pair accepts; with less than
      // two frames of data left, one pair is enough. In mode 0 a differing pair does not reset
      // count.
      if (++count > kAgreeingFramesNeeded || parser.GetBytesLeft() < 2u * next.aac_frame_length) {
        header_ = next;
        return Accept(first);
      }
    }
    header_ = next;
    at = following;
  }
}

bool AACStreamDescriptor::DetectLATM(const uint8_t* data, uint32_t size) {
  if (!data) {
    return false;
  }
  SPL::BitstreamReader reader;
  reader.SetData(data, size);
  if (reader.ReadBits(11) != kLoasSync) {
    return false;
  }
  reader.SkipBits(13);  // audioMuxLengthBytes
  reader.SkipBits(1);   // useSameStreamMux
  if (!muxConfig_.Parse(reader)) {
    return false;
  }
  AACPayloadLengthInfo lengths;
  for (uint32_t frame = 0; frame < muxConfig_.numSubFrames; ++frame) {
    lengths.Parse(reader, muxConfig_);
  }
  // The slack could reach past the block, so size caps it.
  SetHeaderBytes(data, std::min(size, reader.GetLoadPosition() + kLatmHeaderSlack));
  latm_ = 1;
  return Accept(data);
}

}  // namespace SPL_AAC
